// One 32-byte record of the archive's shared index file.
#pragma once

#include <bit>
#include <cstdint>

struct IndexEntry {
  uint64_t offset;       // position of the stored bytes in the part; 0 starts a part
  uint64_t size;         // decoded size
  uint64_t storedSize;   // bytes occupied in the part file
  uint64_t compression;  // non-zero: block-compressed
};
static_assert(sizeof(IndexEntry) == 32);
// The index is read into and written from IndexEntry arrays as they lie in
// memory, which matches the file only on little-endian machines.
static_assert(std::endian::native == std::endian::little);

// Sizes that stand for "no real size" in the index; the view reports 0.
inline constexpr uint32_t kPlaceholderSizes[] = {
    0xF0170000, 0x706DAA00, 0x8CA6C600, 0x14500000, 0x38001000, 0x38002000, 0x004F0100,
};

constexpr bool IsPlaceholderSize(uint64_t size) {
  if ((size >> 32) != 0) return false;
  for (uint32_t p : kPlaceholderSizes)
    if (static_cast<uint32_t>(size) == p) return true;
  return false;
}
