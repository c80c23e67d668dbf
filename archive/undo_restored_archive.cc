#include "archive/undo_restored_archive.h"

#include <algorithm>
#include <cstring>

#include "archive/extent.h"
#include "archive/index_slice.h"

namespace {

std::string PartName(unsigned part) { return "LINKDATA" + std::to_string(part) + ".BIN"; }

// Whether a record, read as a part view reads it (after the slice scan),
// reaches past `length`. A compressed record with a placeholder size is
// never read, so it cannot.
bool ReachesPast(const IndexEntry& e, uint64_t length) {
  if (e.compression != 0 && (e.size == 0 || IsPlaceholderSize(e.size))) return false;
  return !LiesWithin(e.offset, static_cast<uint32_t>(e.storedSize), length);
}

}  // namespace

std::optional<std::string> RestoredArchiveProblem(
    std::vector<IndexEntry> restored, const std::vector<IndexEntry>& now,
    const std::array<uint64_t, kPartCount>& restoredLengths,
    const std::array<uint64_t, kPartCount>& lengthsNow) {
  const uint32_t count = static_cast<uint32_t>(restored.size());
  std::array<IndexSlice, kPartCount> slices{};
  for (unsigned part = 0; part < kPartCount; ++part) {
    const auto slice = ScanIndexForPart(restored.data(), count, part);
    if (!slice) return "restores an index with no run of records for " + PartName(part);
    slices[part] = *slice;
  }
  // The parts' counts are the layout the run checked when it opened them;
  // putting entries back in place never moves a record to another part.
  std::vector<IndexEntry> scanned = now;
  for (unsigned part = 0; part < kPartCount; ++part) {
    const auto slice = ScanIndexForPart(scanned.data(), count, part);
    if (!slice || slice->count != slices[part].count)
      return "restores an index whose " + PartName(part) + " has another count of entries";
  }
  for (unsigned part = 0; part < kPartCount; ++part) {
    for (uint32_t i = slices[part].first; i < slices[part].first + slices[part].count; ++i) {
      if (!ReachesPast(restored[i], restoredLengths[part])) continue;
      // Damage the archive already had, which the rollback neither made
      // nor touched.
      IndexEntry before = now[i];
      if (before.offset != 0 && before.compression != 0 && before.size == 0) before.compression = 0;
      if (std::memcmp(&before, &restored[i], sizeof before) == 0 &&
          ReachesPast(before, lengthsNow[part]))
        continue;
      return "would leave entry " + std::to_string(i - slices[part].first) + " of " +
             PartName(part) + " past the end of its part";
    }
  }
  return std::nullopt;
}
