#include "journal/undo_restored_archive.h"

#include <cstring>

#include "archive/archive_folder.h"
#include "archive/extent.h"
#include "platform/text.h"

namespace {

std::string PartName(unsigned part) { return WideToUtf8(ArchiveFolder::FileName(part)); }

// The parts' runs of records as a part view finds them (index_slice.h),
// for all four parts in one pass, with the same clearing of compression
// on size-0 records that start no part. A part without a run has count 0
// and `found` false.
struct PartRuns {
  // With the start of a fifth run, which ends the last part's.
  std::array<uint32_t, kPartCount + 1> first{};
  std::array<bool, kPartCount + 1> found{};
  std::array<uint32_t, kPartCount> count{};
};

PartRuns ScanRuns(std::vector<IndexEntry>& entries) {
  PartRuns runs;
  const uint32_t count = static_cast<uint32_t>(entries.size());
  uint32_t starts = 0;
  for (uint32_t i = 0; i < count; ++i) {
    IndexEntry& e = entries[i];
    if (e.offset == 0) {
      if (starts <= kPartCount) {
        runs.first[starts] = i;
        runs.found[starts] = true;
      }
      ++starts;
    } else if (e.compression != 0 && e.size == 0) {
      e.compression = 0;
    }
  }
  for (unsigned part = 0; part < kPartCount; ++part) {
    if (!runs.found[part]) continue;
    const uint32_t end = runs.found[part + 1] ? runs.first[part + 1] : count;
    runs.count[part] = end - runs.first[part];
  }
  return runs;
}

// Whether a record, read as a part view reads it, reaches past `length`.
// A compressed record with a placeholder size is never read, so it cannot.
bool ReachesPast(const IndexEntry& e, uint64_t length) {
  if (e.compression != 0 && (e.size == 0 || IsPlaceholderSize(e.size))) return false;
  return !LiesWithin(e.offset, static_cast<uint32_t>(e.storedSize), length);
}

}  // namespace

std::optional<std::string> RestoredArchiveProblem(
    std::vector<IndexEntry>& restored, std::vector<IndexEntry>& now,
    const std::array<uint64_t, kPartCount>& restoredLengths,
    const std::array<uint64_t, kPartCount>& lengthsNow) {
  const PartRuns runs = ScanRuns(restored);
  const PartRuns runsNow = ScanRuns(now);
  for (unsigned part = 0; part < kPartCount; ++part) {
    if (!runs.found[part]) return "restores an index with no run of records for " + PartName(part);
    // The parts' counts are the layout the run checked when it opened
    // them; putting entries back in place never moves a record to
    // another part.
    if (!runsNow.found[part] || runsNow.count[part] != runs.count[part])
      return "restores an index whose " + PartName(part) + " has another count of entries";
  }
  for (unsigned part = 0; part < kPartCount; ++part) {
    for (uint32_t i = runs.first[part]; i < runs.first[part] + runs.count[part]; ++i) {
      if (!ReachesPast(restored[i], restoredLengths[part])) continue;
      // Damage the archive already had, which the rollback neither made
      // nor touched.
      if (std::memcmp(&now[i], &restored[i], sizeof(IndexEntry)) == 0 &&
          ReachesPast(now[i], lengthsNow[part]))
        continue;
      return "would leave entry " + std::to_string(i - runs.first[part]) + " of " + PartName(part) +
             " past the end of its part";
    }
  }
  return std::nullopt;
}
