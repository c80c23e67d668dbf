#include "archive/index_slice.h"

std::array<std::optional<IndexSlice>, 4> ScanIndexParts(IndexEntry* entries, uint32_t count) {
  std::array<std::optional<IndexSlice>, 4> slices;
  uint32_t starts = 0;
  for (uint32_t i = 0; i < count; ++i) {
    IndexEntry& e = entries[i];
    if (e.offset == 0) {
      // A start ends the run before it; a fifth run belongs to no part.
      if (starts > 0 && starts <= slices.size()) {
        IndexSlice& last = *slices[starts - 1];
        last.count = i - last.first;
      }
      if (starts < slices.size()) slices[starts] = IndexSlice{i, count - i};
      ++starts;
    } else if (e.compression != 0 && e.size == 0) {
      e.compression = 0;
    }
  }
  return slices;
}

std::optional<IndexSlice> ScanIndexForPart(IndexEntry* entries, uint32_t count,
                                           unsigned partNumber) {
  if (partNumber >= 4) {
    (void)ScanIndexParts(entries, count);  // still clears what the scan clears
    return std::nullopt;
  }
  return ScanIndexParts(entries, count)[partNumber];
}
