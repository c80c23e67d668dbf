#include "tools/patch-builder/long_entry_diff.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "archive/extent.h"
#include "archive/motion_locator.h"
#include "hash/sha256.h"
#include "tools/common/motion_region.h"

namespace {

// Pieces in which both sides are read and compared.
constexpr size_t kComparePiece = size_t{4} << 20;

// An entry's bytes in both folders, read through views of the source's
// own, one read at a time.
class PartFileSource final : public authoring::RecordSource {
 public:
  PartFileSource(std::filesystem::path originalDir, std::filesystem::path modifiedDir,
                 unsigned part, uint64_t baseAt, uint64_t dataAt)
      : originalDir_(std::move(originalDir)),
        modifiedDir_(std::move(modifiedDir)),
        part_(part),
        baseAt_(baseAt),
        dataAt_(dataAt) {}

  void Read(bool base, uint64_t at, size_t length, uint8_t* to) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::unique_ptr<GameFolder>& folder = base ? original_ : modified_;
    if (!folder) folder = std::make_unique<GameFolder>(base ? originalDir_ : modifiedDir_);
    folder->Part(part_).file().ReadExactlyAt((base ? baseAt_ : dataAt_) + at, to, length);
  }

 private:
  std::filesystem::path originalDir_, modifiedDir_;
  unsigned part_;
  uint64_t baseAt_, dataAt_;
  std::mutex mutex_;
  std::unique_ptr<GameFolder> original_, modified_;
};

Sha256Digest HashOf(CFile& file, uint64_t at, uint64_t length) {
  Sha256 hash;
  file.ReadInPieces(at, length, [&](const uint8_t* p, uint32_t n) { hash.Update(p, n); });
  return hash.Finish();
}

}  // namespace

bool IsLongPlainEntry(CMIROFile_BIN_ZD3& before, CMIROFile_BIN_ZD3& after, uint32_t i) {
  return !before.IsEntryCompressed(i) && !after.IsEntryCompressed(i) &&
         std::max(before.GetEntryStoredSize(i), after.GetEntryStoredSize(i)) >=
             authoring::kSourcedRecordLength;
}

Compared CompareLongEntry(GameFolder& original, GameFolder& modified, unsigned part, uint32_t i,
                          uint32_t shift, const std::string& name) {
  Compared result;
  result.index = i;
  CMIROFile_BIN_ZD3& before = original.Part(part);
  CMIROFile_BIN_ZD3& after = modified.Part(part);
  const uint64_t oldAt = before.GetEntryOffset(i), newAt = after.GetEntryOffset(i);
  const uint64_t oldSize = before.GetEntryStoredSize(i), newSize = after.GetEntryStoredSize(i);
  // Bytes past the part's end are what "does not decode" means for a plain entry.
  if (!LiesWithin(oldAt, oldSize, before.GetLength())) {
    result.problem = name + " does not decode in the original folder";
    return result;
  }
  if (!LiesWithin(newAt, newSize, after.GetLength())) {
    result.problem = name + " does not decode in the modified folder";
    return result;
  }
  authoring::PayloadRecord record{part, i - shift, PATCH_TYPE_DATA, {}};
  const auto sourced = [&](bool withBase) {
    record.source =
        std::make_shared<PartFileSource>(original.dir(), modified.dir(), part, oldAt, newAt);
    record.sourceLength = newSize;
    record.sourceHasBase = withBase;
  };
  if (oldSize != newSize) {
    if (newSize == 0)
      result.problem =
          name + " is empty in the modified folder; a record cannot make an entry empty";
    else if (oldAt == 0)
      result.problem = name + " decoded length changed from " + std::to_string(oldSize) + " to " +
                       std::to_string(newSize) +
                       " bytes, which moves an entry, and the "
                       "patcher never moves the first entry of a part";
    if (!result.problem.empty()) return result;
    record.resize = true;
    record.base = HashOf(before.file(), oldAt, oldSize);
    sourced(false);
    result.record = std::move(record);
    return result;
  }

  // Both sides piece by piece: where they first and last differ, and the
  // base's digest on the way.
  const uint64_t size = oldSize;
  std::vector<uint8_t> a(kComparePiece), b(kComparePiece);
  std::optional<MotionRegion> region;
  Sha256 baseHash;
  uint64_t firstDiff = UINT64_MAX, lastDiff = 0;
  for (uint64_t at = 0; at < size; at += kComparePiece) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kComparePiece, size - at));
    before.file().ReadExactlyAt(oldAt + at, a.data(), n);
    after.file().ReadExactlyAt(newAt + at, b.data(), n);
    baseHash.Update(a.data(), n);
    if (at == 0) region = MotionRegionIn(a.data(), n);
    const auto first = std::mismatch(a.begin(), a.begin() + static_cast<ptrdiff_t>(n), b.begin());
    if (first.first == a.begin() + static_cast<ptrdiff_t>(n)) continue;
    if (firstDiff == UINT64_MAX) firstDiff = at + static_cast<uint64_t>(first.first - a.begin());
    size_t last = n;
    while (a[last - 1] == b[last - 1]) --last;
    lastDiff = at + last - 1;
  }
  if (firstDiff == UINT64_MAX) return result;
  if (oldAt == 0 && before.SharesStoredBytes(i)) {
    result.problem = name +
                     " starts its part on stored bytes another entry shares, where the patcher "
                     "cannot move it to a copy of its own";
    return result;
  }
  if (region && firstDiff >= region->headerLength &&
      lastDiff < uint64_t{region->headerLength} + kMotionRegionSize) {
    // A motion record is short: held whole, as any other.
    record.type = PATCH_TYPE_MOTION;
    record.data.resize(kMotionRegionSize);
    record.baseData.resize(kMotionRegionSize);
    after.file().ReadExactlyAt(newAt + region->headerLength, record.data.data(), kMotionRegionSize);
    before.file().ReadExactlyAt(oldAt + region->headerLength, record.baseData.data(),
                                kMotionRegionSize);
    record.base = Sha256Of(record.baseData.data(), record.baseData.size());
    result.record = std::move(record);
    return result;
  }
  record.base = baseHash.Finish();
  sourced(true);
  result.record = std::move(record);
  return result;
}
