/*
 * Finds a part's run in a single pass by counting the records whose offset is 0.
 */
#include "archive/index_slice.h"

std::optional<IndexSlice> ScanIndexForPart(IndexEntry* entries, uint32_t count,
                                           unsigned partNumber) {
  uint32_t starts = 0;
  std::optional<uint32_t> first;
  uint32_t end = count;
  for (uint32_t i = 0; i < count; ++i) {
    IndexEntry& e = entries[i];
    if (e.offset == 0) {
      if (starts == partNumber) first = i;
      // With starts at 0, 541 and 900, part 1 gets first 541 and count 359; the last part runs to
      // `count`.
      if (starts == partNumber + 1u) end = i;
      ++starts;
    } else if (e.compression != 0 && e.size == 0) {
      e.compression = 0;
    }
  }
  if (!first) return std::nullopt;
  return IndexSlice{*first, end - *first};
}
