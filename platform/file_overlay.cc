#include "platform/file_overlay.h"

#include <algorithm>
#include <cstring>

#include "platform/file.h"
#include "platform/file_backend.h"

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

// A file of a dry run: opened for real, its writes kept in the overlay it
// shares with every other opener of the same file.
class OverlayFile final : public FileBackend {
 public:
  OverlayFile(std::unique_ptr<FileBackend> file, std::shared_ptr<FileOverlay> overlay,
              bool writable, const std::wstring& name)
      : file_(std::move(file)), overlay_(std::move(overlay)), writable_(writable), name_(name) {}

  uint32_t Read(uint64_t position, void* buffer, uint32_t count) override {
    return overlay_->Read(position, static_cast<uint8_t*>(buffer), count,
                          [this](uint64_t at, uint8_t* out, uint32_t want) {
                            return file_->Read(at, out, want);
                          });
  }

  void Write(uint64_t position, const void* buffer, uint32_t count) override {
    CheckWritable();
    overlay_->Write(position, static_cast<const uint8_t*>(buffer), count);
  }

  void WriteAt(uint64_t position, const void* buffer, uint32_t count) override {
    CheckWritable();
    overlay_->Write(position, static_cast<const uint8_t*>(buffer), count);
  }

  void Flush() override {}  // nothing of a dry run goes to the disk

  void SetLength(uint64_t length) override {
    CheckWritable();
    overlay_->SetLength(length);
  }

  uint64_t GetLength() const override { return overlay_->Length(); }

  std::string Identity() const override { return file_->Identity(); }

  void Close() override {
    overlay_.reset();
    file_->Close();
  }

 private:
  void CheckWritable() const {
    // A file opened for reading refuses writes in a dry run as it does in a real one.
    if (!writable_) throw CFileException(CFileException::accessDenied, 0, name_);
  }

  std::unique_ptr<FileBackend> file_;
  std::shared_ptr<FileOverlay> overlay_;
  bool writable_;
  const std::wstring& name_;
};

}  // namespace

DryRun::DryRun()
    : FileSystemWrapper(CurrentFileSystem()), usage_(std::make_shared<OverlayUsage>()),
      inUse_(*this) {}

DryRun::~DryRun() = default;

std::unique_ptr<FileBackend> DryRun::Open(const wchar_t* fileName, const OpenDecision& decision,
                                          const std::wstring& name, CFileException* error) {
  std::unique_ptr<FileBackend> file = FileSystemWrapper::Open(fileName, decision, name, error);
  if (file == nullptr) return nullptr;
  const bool writable = decision.mode.writes();
  const uint64_t length = file->GetLength();
  std::shared_ptr<FileOverlay> overlay = OverlayFor(file->Identity(), length);
  return std::make_unique<OverlayFile>(std::move(file), std::move(overlay), writable, name);
}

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
