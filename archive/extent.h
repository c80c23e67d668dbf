// Whether a run of bytes lies inside a file. Offsets come from the index,
// which may lie, so the test never forms offset + size: near 2^64 that sum
// wraps and a run far past the end would seem to fit.
#pragma once

#include <cstdint>

constexpr bool LiesWithin(uint64_t offset, uint64_t size, uint64_t fileLength) {
  return size <= fileLength && offset <= fileLength - size;
}
