// Finding one part's run of records in the shared index.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "archive/index_entry.h"

struct [[nodiscard]] IndexSlice {
  uint32_t first;  // position of the part's first record in the index
  uint32_t count;  // records in the part
};

// Scans all records of the index: a zero offset starts a part's run; a
// non-start record with compression set but size 0 is taken as stored
// uncompressed (its compression is cleared in `entries`). Returns the run
// of part `partNumber`, or nullopt when the index has fewer runs.
[[nodiscard]] std::optional<IndexSlice> ScanIndexForPart(IndexEntry* entries, uint32_t count,
                                                         unsigned partNumber);
// The same scan, once, for the runs of all four parts.
[[nodiscard]] std::array<std::optional<IndexSlice>, 4> ScanIndexParts(IndexEntry* entries,
                                                                      uint32_t count);
