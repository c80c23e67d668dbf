/*
 * Lays the writes of a dry run over the real files without sending them there. DryRun::Open opens
 * the real file, finds its overlay by identity and wraps both in an OverlayFile, which checks
 * write access and passes calls on. A read starts from the real bytes, fills up with zeros, then
 * lays extents from memory and ranges from the scratch file on top. Extents, spilled and forgotten
 * ranges must stay disjoint, so a change to one cuts the others. The overlays of a run count their
 * bytes in one shared OverlayUsage.
 */
#include "platform/file_overlay.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "platform/file.h"
#include "platform/file_backend.h"
#include "platform/scratch_file.h"

namespace platform {

// The peak is taken here, so a caller that replaces held bytes must Remove the old ones before it
// Adds the new, or the peak counts both.
void OverlayUsage::Add(uint64_t n) {
  bytes += n;
  peakBytes = std::max(peakBytes, bytes);
}

// `n` must have been added before: the count is unsigned and would wrap below zero.
void OverlayUsage::Remove(uint64_t n) { bytes -= n; }

OverlayUsage::OverlayUsage() = default;
OverlayUsage::~OverlayUsage() = default;

// The scratch file is made at the first spill, so a run that stays under the limit makes none.
// spilledBytes is also the place to append: spills of 100 and 50 bytes land at 0 and 100.
bool OverlayUsage::Spill(const uint8_t* data, uint64_t count, uint64_t& at) {
  if (!scratch_ && !noScratch_) {
    scratch_ = ScratchFile::Create();
    noScratch_ = !scratch_;
  }
  if (!scratch_ || !scratch_->Write(spilledBytes, data, static_cast<size_t>(count))) return false;
  // Never written over: a range cut out of the middle of a spilled one
  // still finds its bytes where they went.
  at = spilledBytes;
  spilledBytes += count;
  return true;
}

bool OverlayUsage::Rewrite(uint64_t at, const uint8_t* data, uint64_t count) {
  return scratch_ && scratch_->Write(at, data, static_cast<size_t>(count));
}

void OverlayUsage::ReadSpilled(uint64_t at, uint8_t* out, uint64_t count) const {
  if (!scratch_ || !scratch_->Read(at, out, static_cast<size_t>(count)))
    throw std::runtime_error("the dry run could not read back its scratch file");
}

FileOverlay::FileOverlay(uint64_t baseLength, std::shared_ptr<OverlayUsage> usage)
    : baseLength_(baseLength),
      length_(baseLength),
      baseVisible_(baseLength),
      usage_(std::move(usage)) {}

FileOverlay::~FileOverlay() { usage_->Remove(held_); }

namespace {

// Takes [from, to) out of a map of disjoint ranges (start to end).
void CutRanges(std::map<uint64_t, uint64_t>& ranges, uint64_t from, uint64_t to) {
  // upper_bound finds the first range that starts after `from`; the one before it may still reach
  // past `from`, so it is looked at too.
  auto it = ranges.upper_bound(from);
  if (it != ranges.begin() && std::prev(it)->second > from) --it;
  while (it != ranges.end() && it->first < to) {
    const uint64_t start = it->first, end = it->second;
    it = ranges.erase(it);
    if (start < from) ranges.emplace(start, from);
    if (end > to) ranges.emplace(to, end);
  }
}

bool Overlaps(const std::map<uint64_t, uint64_t>& ranges, uint64_t from, uint64_t to) {
  auto it = ranges.upper_bound(from);
  if (it != ranges.begin() && std::prev(it)->second > from) --it;
  return it != ranges.end() && it->first < to;
}

}  // namespace

uint32_t FileOverlay::Read(uint64_t position, uint8_t* out, uint32_t count,
                           const BaseReader& base) const {
  if (position >= length_) return 0;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, length_ - position));
  const uint64_t end = position + n;
  if (Overlaps(forgotten_, position, end))
    throw std::logic_error("the dry run read back written bytes it did not keep");
  // The file's own bytes first; what it no longer has reads as zeros.
  uint32_t fromBase = 0;
  if (position < baseVisible_) {
    // The base is asked no further than baseVisible_: after a cut to 100 and growth to 200, a read
    // of [50, 150) asks the file for 50 bytes and gets 50 zeros. If the base returns fewer, zeros
    // fill that gap too.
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
  auto s = spilled_.upper_bound(position);
  if (s != spilled_.begin()) --s;
  for (; s != spilled_.end() && s->first < end; ++s) {
    const uint64_t from = std::max(position, s->first);
    const uint64_t to = std::min(end, s->second.end);
    if (from < to)
      usage_->ReadSpilled(s->second.at + (from - s->first), out + (from - position), to - from);
  }
  return n;
}

// The scratch file itself is not changed; the pieces left point into it. [100, 200) stored at
// 1000, cut by [120, 150), leaves [100, 120) at 1000 and [150, 200) at 1050.
void FileOverlay::CutSpilled(uint64_t from, uint64_t to) {
  auto it = spilled_.upper_bound(from);
  if (it != spilled_.begin() && std::prev(it)->second.end > from) --it;
  while (it != spilled_.end() && it->first < to) {
    const uint64_t start = it->first;
    const Spilled range = it->second;
    it = spilled_.erase(it);
    if (start < from) spilled_.emplace(start, Spilled{from, range.at});
    if (range.end > to)
      it = spilled_.emplace(to, Spilled{range.end, range.at + (to - start)}).first;
  }
}

// Keeps held_ and the shared count in step with extents_. The iterator is dead afterwards, so a
// caller that walks on takes the next one first.
void FileOverlay::Drop(std::map<uint64_t, std::vector<uint8_t>>::iterator it) {
  held_ -= it->second.size();
  usage_->Remove(it->second.size());
  extents_.erase(it);
}

void FileOverlay::Write(uint64_t position, const uint8_t* data, uint32_t count) {
  if (count == 0) return;
  if (mode_ != Writes::kForget) {
    Hold(position, data, count);
    return;
  }
  const uint64_t end = position + count;
  // The length grows before Forget is called, since Forget clamps to it and would otherwise ignore
  // an appended write.
  length_ = std::max(length_, end);
  // With [100, 200) kept, a write of [80, 120) forgets [80, 100) and holds 20 bytes from data +
  // 20. Without a kept range both bounds are 0, so keepFrom is not below keepTo and the whole
  // write is forgotten.
  const uint64_t keepFrom = std::max(position, keepFrom_);
  const uint64_t keepTo = std::min(end, keepTo_);
  if (keepFrom >= keepTo) {
    Forget(position, end);
    return;
  }
  if (position < keepFrom) Forget(position, keepFrom);
  if (keepTo < end) Forget(keepTo, end);
  Hold(keepFrom, data + (keepFrom - position), static_cast<uint32_t>(keepTo - keepFrom));
}

void FileOverlay::Hold(uint64_t position, const uint8_t* data, uint32_t count) {
  if (!SpillOver(position, data, count)) HoldApart(position, data, count);
  length_ = std::max(length_, position + count);
  // Written again, those bytes are known once more.
  CutRanges(forgotten_, position, position + count);
  if (mode_ == Writes::kNote) {
    if (!noted_.empty() && noted_.back().second == position)
      noted_.back().second += count;
    else
      noted_.emplace_back(position, position + count);
  }
}

bool FileOverlay::SpillOver(uint64_t position, const uint8_t* data, uint32_t count) {
  // The last range that starts at or before `position` is the one that can hold the write, and it
  // must hold the whole of it. With [0, 100) stored at 500, a write of [20, 30) goes to 520; one
  // of [90, 110) returns false and is held apart.
  auto it = spilled_.upper_bound(position);
  if (it == spilled_.begin()) return false;
  --it;
  if (it->second.end < position + count) return false;
  return usage_->Rewrite(it->second.at + (position - it->first), data, count);
}

void FileOverlay::HoldApart(uint64_t position, const uint8_t* data, uint32_t count) {
  uint64_t start = position;
  uint64_t end = position + count;
  // Extents that overlap the new one merge with it; neighbours stay apart,
  // so that nothing is held twice and no buffer grows by copying.
  auto first = extents_.upper_bound(position);
  if (first != extents_.begin() &&
      std::prev(first)->first + std::prev(first)->second.size() > position)
    --first;
  auto last = first;
  while (last != extents_.end() && last->first < end) {
    // The merged range covers the old extents and the write: [0, 10) and [20, 30) with a write of
    // [5, 25) give [0, 30).
    start = std::min(start, last->first);
    end = std::max(end, last->first + last->second.size());
    ++last;
  }
  std::vector<uint8_t> merged(static_cast<size_t>(end - start));
  for (auto it = first; it != last; ++it)
    std::memcpy(merged.data() + (it->first - start), it->second.data(), it->second.size());
  std::memcpy(merged.data() + (position - start), data, count);
  // The old extents leave the count before the limit is asked, as their bytes are now in `merged`
  // and would count twice.
  while (first != last) {
    auto next = std::next(first);
    Drop(first);
    first = next;
  }
  CutSpilled(position, position + count);
  uint64_t at = 0;
  // Past the limit the whole merged range moves to the scratch file, including bytes held in
  // memory before; if that fails, it stays in memory beyond the limit.
  if (usage_->Over(merged.size()) && usage_->Spill(merged.data(), merged.size(), at)) {
    spilled_.emplace(start, Spilled{end, at});
  } else {
    held_ += merged.size();
    usage_->Add(merged.size());
    extents_.emplace(start, std::move(merged));
  }
}

void FileOverlay::Forget(uint64_t from, uint64_t to) {
  to = std::min(to, length_);
  if (from >= to) return;
  uint64_t gone = to - from;
  CutSpilled(from, to);
  // Extents inside go; one that reaches out keeps what lies outside.
  auto it = extents_.upper_bound(from);
  if (it != extents_.begin() && std::prev(it)->first + std::prev(it)->second.size() > from) --it;
  while (it != extents_.end() && it->first < to) {
    const uint64_t start = it->first;
    const uint64_t end = start + it->second.size();
    // The outer parts are copied out before Drop frees the buffer. Forgetting [40, 60) of an
    // extent [0, 100) leaves [0, 40) and [60, 100), with 80 bytes held.
    std::vector<uint8_t> before, after;
    if (start < from)
      before.assign(it->second.begin(), it->second.begin() + static_cast<ptrdiff_t>(from - start));
    if (end > to)
      after.assign(it->second.begin() + static_cast<ptrdiff_t>(to - start), it->second.end());
    auto next = std::next(it);
    Drop(it);
    for (std::vector<uint8_t>* piece : {&before, &after}) {
      if (piece->empty()) continue;
      const uint64_t at = piece == &before ? start : to;
      held_ += piece->size();
      usage_->Add(piece->size());
      next = std::next(extents_.emplace(at, std::move(*piece)).first);
    }
    it = next;
  }
  // Bytes forgotten before are not counted twice.
  for (auto f = forgotten_.upper_bound(from); f != forgotten_.begin();) {
    --f;
    if (f->second <= from) break;
    gone -= std::min(f->second, to) - std::max(f->first, from);
    break;
  }
  for (auto f = forgotten_.lower_bound(from); f != forgotten_.end() && f->first < to; ++f)
    if (f->first >= from) gone -= std::min(f->second, to) - f->first;
  usage_->forgottenBytes += gone;
  // Cut first: emplace does nothing when the key `from` is already there, and the map must stay
  // disjoint.
  CutRanges(forgotten_, from, to);
  forgotten_.emplace(from, to);
}

void FileOverlay::TakeWrites(Writes mode) {
  mode_ = mode;
  noted_.clear();
  keepFrom_ = keepTo_ = 0;
}

void FileOverlay::ForgetAllBut(uint64_t from, uint64_t to) {
  mode_ = Writes::kForget;
  keepFrom_ = from;
  keepTo_ = std::max(from, to);
}

// With [40, 60) kept, a call for [0, 100) forgets [0, 40) and [60, 100). If the kept range is
// empty or lies apart, the whole range is forgotten.
void FileOverlay::ForgetUnkept(uint64_t from, uint64_t to) {
  if (keepFrom_ >= keepTo_ || to <= keepFrom_ || from >= keepTo_) {
    Forget(from, to);
    return;
  }
  if (from < keepFrom_) Forget(from, keepFrom_);
  if (keepTo_ < to) Forget(keepTo_, to);
}

void FileOverlay::ForgetNoted() {
  for (const auto& [from, to] : noted_) ForgetUnkept(from, to);
  noted_.clear();
}

void FileOverlay::SetLength(uint64_t length) {
  if (length < length_) {
    // Never raised again, so growing the file later shows zeros and not its old bytes.
    baseVisible_ = std::min(baseVisible_, length);
    // Extents wholly beyond go; one that straddles is cut.
    while (!extents_.empty()) {
      auto back = std::prev(extents_.end());
      if (back->first >= length) {
        Drop(back);
        continue;
      }
      // The extent starts below `length`, so `keep` is at least 1. An extent of 50 bytes at 100,
      // cut to length 120, keeps 20 and gives back 30.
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
    CutRanges(forgotten_, length, UINT64_MAX);
    CutSpilled(length, UINT64_MAX);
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
    return overlay_->Read(
        position, static_cast<uint8_t*>(buffer), count,
        [this](uint64_t at, uint8_t* out, uint32_t want) { return file_->Read(at, out, want); });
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

  // The DryRun keeps its own reference to the overlay, so what was written is there at the next
  // opening. Calls that use overlay_ must not follow.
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

// The base is built before the members, so CurrentFileSystem is asked before inUse_ puts this run
// in its place; otherwise the run would wrap itself.
DryRun::DryRun()
    : FileSystemWrapper(CurrentFileSystem()),
      usage_(std::make_shared<OverlayUsage>()),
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
  // An unknown identity gets an empty pointer here, which the test below fills. A file first
  // opened while writes are noted or forgotten joins that mode at once.
  auto& overlay = files_[identity];
  if (!overlay) {
    overlay = std::make_shared<FileOverlay>(baseLength, usage_);
    overlay->TakeWrites(mode_);
  }
  return overlay;
}

void DryRun::NoteWrites(bool forgetAtOnce) {
  mode_ = forgetAtOnce ? FileOverlay::Writes::kForget : FileOverlay::Writes::kNote;
  for (const auto& [identity, overlay] : files_) overlay->TakeWrites(mode_);
}

void DryRun::EndNoting(bool forget) {
  mode_ = FileOverlay::Writes::kHold;
  for (const auto& [identity, overlay] : files_) {
    // Must come before TakeWrites, which clears the notes and the kept range that ForgetNoted goes
    // by.
    if (forget) overlay->ForgetNoted();
    overlay->TakeWrites(mode_);
  }
}

void DryRun::ForgetAllBut(const std::string& identity, uint64_t from, uint64_t to) {
  mode_ = FileOverlay::Writes::kForget;
  for (const auto& [id, overlay] : files_)
    overlay->ForgetAllBut(id == identity ? from : 0, id == identity ? to : 0);
}

// Files that were just read appear too, with equal lengths, and closed ones still count because
// files_ keeps their overlays.
std::vector<DryRun::Growth> DryRun::Growths() const {
  std::vector<Growth> growths = expected_;
  for (const auto& [identity, overlay] : files_)
    growths.push_back({overlay->BaseLength(), overlay->Length()});
  return growths;
}

}  // namespace platform
