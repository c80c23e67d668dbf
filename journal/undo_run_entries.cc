/*
 * Turns each saved range of a run into a part and entry number under the given index.
 * LastRunChanging puts each record it visits through EntriesOfRun with that same index, so entries
 * from different runs compare directly.
 */
#include "journal/undo_run_entries.h"

#include <algorithm>

#include "archive/archive_files.h"
#include "archive/index_slice.h"

std::vector<RunEntry> EntriesOfRun(const UndoRecord& record, const std::vector<IndexEntry>& index) {
  std::vector<IndexEntry> entries = index;
  const uint32_t count = static_cast<uint32_t>(entries.size());
  std::array<std::optional<IndexSlice>, kPartCount> slices;
  for (unsigned p = 0; p < kPartCount; ++p) slices[p] = ScanIndexForPart(entries.data(), count, p);
  std::vector<RunEntry> found;
  const auto add = [&found](RunEntry e) {
    if (std::find(found.begin(), found.end(), e) == found.end()) found.push_back(e);
  };
  for (const SavedRange& range : record.ranges) {
    if (range.file == kIndexFileNumber) {
      // With 32-byte records, offset 3200 is record 100 of the whole index, which is entry 10 of a
      // part whose slice starts at 90.
      const uint64_t n = range.offset / sizeof(IndexEntry);
      for (unsigned p = 0; p < kPartCount; ++p)
        if (slices[p] && n >= slices[p]->first && n < uint64_t{slices[p]->first} + slices[p]->count)
          add({p, static_cast<uint32_t>(n - slices[p]->first)});
      continue;
    }
    if (range.file >= kPartCount || !slices[range.file]) continue;
    const IndexSlice& slice = *slices[range.file];
    for (uint32_t i = 0; i < slice.count; ++i) {
      // Only an exact start matches; a range that begins inside an entry adds nothing.
      if (entries[slice.first + i].offset == range.offset) {
        add({range.file, i});
        break;
      }
    }
  }
  return found;
}

std::optional<size_t> LastRunChanging(const std::vector<UndoRecord>& records,
                                      const std::vector<IndexEntry>& index, const RunEntry& entry) {
  // Testing before the decrement lets the unsigned r reach 0 without wrapping, and skips an empty
  // list.
  for (size_t r = records.size(); r-- > 0;) {
    const std::vector<RunEntry> entries = EntriesOfRun(records[r], index);
    if (std::find(entries.begin(), entries.end(), entry) != entries.end()) return r;
  }
  return std::nullopt;
}
