#include "platform/file_overlay.h"

#include <algorithm>
#include <cstring>

#include "platform/file.h"

namespace platform {

void OverlayUsage::Add(uint64_t n) {
  bytes += n;
  peakBytes = std::max(peakBytes, bytes);
}

void OverlayUsage::Remove(uint64_t n) { bytes -= n; }

FileOverlay::FileOverlay(uint64_t baseLength, std::shared_ptr<OverlayUsage> usage)
    : baseLength_(baseLength),
      length_(baseLength),
      baseVisible_(baseLength),
      usage_(std::move(usage)) {}

FileOverlay::~FileOverlay() { usage_->Remove(held_); }

uint32_t FileOverlay::Read(uint64_t position, uint8_t* out, uint32_t count,
                           const BaseReader& base) const {
  if (position >= length_) return 0;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, length_ - position));
  const uint64_t end = position + n;
  // The file's own bytes first; what it no longer has reads as zeros.
  uint32_t fromBase = 0;
  if (position < baseVisible_) {
    const auto want = static_cast<uint32_t>(std::min(end, baseVisible_) - position);
    fromBase = base(position, out, want);
  }
  std::memset(out + fromBase, 0, n - fromBase);
  // Then every written extent that overlaps.
  auto it = extents_.upper_bound(position);
  if (it != extents_.begin()) --it;
  for (; it != extents_.end() && it->first < end; ++it) {
    const uint64_t from = std::max(position, it->first);
    const uint64_t to = std::min(end, it->first + it->second.size());
    if (from < to)
      std::memcpy(out + (from - position), it->second.data() + (from - it->first), to - from);
  }
  return n;
}

void FileOverlay::Drop(std::map<uint64_t, std::vector<uint8_t>>::iterator it) {
  held_ -= it->second.size();
  usage_->Remove(it->second.size());
  extents_.erase(it);
}

void FileOverlay::Write(uint64_t position, const uint8_t* data, uint32_t count) {
  if (count == 0) return;
  uint64_t start = position;
  uint64_t end = position + count;
  // Extents that overlap the new one merge with it; neighbours stay apart,
  // so that nothing is held twice and no buffer grows by copying.
  auto first = extents_.upper_bound(position);
  if (first != extents_.begin() && std::prev(first)->first + std::prev(first)->second.size() > position)
    --first;
  auto last = first;
  while (last != extents_.end() && last->first < end) {
    start = std::min(start, last->first);
    end = std::max(end, last->first + last->second.size());
    ++last;
  }
  std::vector<uint8_t> merged(static_cast<size_t>(end - start));
  for (auto it = first; it != last; ++it)
    std::memcpy(merged.data() + (it->first - start), it->second.data(), it->second.size());
  std::memcpy(merged.data() + (position - start), data, count);
  while (first != last) {
    auto next = std::next(first);
    Drop(first);
    first = next;
  }
  held_ += merged.size();
  usage_->Add(merged.size());
  extents_.emplace(start, std::move(merged));
  length_ = std::max(length_, position + count);
}

void FileOverlay::SetLength(uint64_t length) {
  if (length < length_) {
    baseVisible_ = std::min(baseVisible_, length);
    // Extents wholly beyond go; one that straddles is cut.
    while (!extents_.empty()) {
      auto back = std::prev(extents_.end());
      if (back->first >= length) {
        Drop(back);
        continue;
      }
      const uint64_t keep = length - back->first;
      if (keep < back->second.size()) {
        const uint64_t cut = back->second.size() - keep;
        back->second.resize(static_cast<size_t>(keep));
        back->second.shrink_to_fit();
        held_ -= cut;
        usage_->Remove(cut);
      }
      break;
    }
  }
  length_ = length;
}

namespace {
DryRun* g_active = nullptr;
}  // namespace

DryRun::DryRun() : usage_(std::make_shared<OverlayUsage>()) { g_active = this; }

DryRun::~DryRun() {
  if (g_active == this) g_active = nullptr;
}

DryRun* DryRun::Active() { return g_active; }

std::shared_ptr<FileOverlay> DryRun::OverlayFor(const std::string& identity, uint64_t baseLength) {
  auto& overlay = files_[identity];
  if (!overlay) overlay = std::make_shared<FileOverlay>(baseLength, usage_);
  return overlay;
}

std::vector<DryRun::Growth> DryRun::Growths() const {
  std::vector<Growth> growths = expected_;
  for (const auto& [identity, overlay] : files_)
    growths.push_back({overlay->BaseLength(), overlay->Length()});
  return growths;
}

}  // namespace platform

// The CFile side of a dry run: the per-platform file calls these once it
// has an overlay, and keeps the position itself, since nothing it writes
// reaches the system's file.

void CFile::AttachOverlay(bool writable) {
  platform::DryRun* run = platform::DryRun::Active();
  if (run == nullptr) return;
  m_bOverlayWritable = writable;
  const uint64_t length = GetLength();
  m_pOverlay = run->OverlayFor(SystemIdentity(), length);
  m_nOverlayPosition = 0;
}

uint64_t CFile::OverlaySeek(int64_t offset, uint32_t from) {
  const int64_t origin = from == begin ? 0
                         : from == end ? static_cast<int64_t>(m_pOverlay->Length())
                                       : static_cast<int64_t>(m_nOverlayPosition);
  if (offset < 0 && origin + offset < 0)
    throw CFileException(CFileException::badSeek, 0, m_strFileName);
  m_nOverlayPosition = static_cast<uint64_t>(origin + offset);
  return m_nOverlayPosition;
}

uint32_t CFile::OverlayRead(void* buffer, uint32_t count) {
  const uint32_t n = m_pOverlay->Read(
      m_nOverlayPosition, static_cast<uint8_t*>(buffer), count,
      [this](uint64_t position, uint8_t* out, uint32_t want) {
        return SystemReadAt(position, out, want);
      });
  m_nOverlayPosition += n;
  return n;
}

void CFile::OverlayWrite(const void* buffer, uint32_t count) {
  CheckOverlayWritable();
  m_pOverlay->Write(m_nOverlayPosition, static_cast<const uint8_t*>(buffer), count);
  m_nOverlayPosition += count;
}

void CFile::OverlayWriteAt(uint64_t position, const void* buffer, uint32_t count) {
  CheckOverlayWritable();
  m_pOverlay->Write(position, static_cast<const uint8_t*>(buffer), count);
}

void CFile::OverlaySetLength(uint64_t length) {
  CheckOverlayWritable();
  m_pOverlay->SetLength(length);
}

void CFile::CheckOverlayWritable() const {
  // A file opened for reading refuses writes in a dry run as it does in a real one.
  if (!m_bOverlayWritable) throw CFileException(CFileException::accessDenied, 0, m_strFileName);
}
