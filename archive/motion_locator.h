// The motion region: 0x8400 bytes inside a motion entry, right after its
// header. The header is a section count n (3 or 4) and n section sizes,
// the first two 0x3C00 and 0x4800, padded to a multiple of 16 bytes.
#pragma once

#include <cstdint>

class CMIROFile_BIN_ZD3;

inline constexpr uint32_t kMotionRegionSize = 0x8400;
inline constexpr uint32_t kMotionHeaderBytesRead = 12;
// The sizes the first two sections always have.
inline constexpr uint32_t kMotionSection0Size = 0x3C00;
inline constexpr uint32_t kMotionSection1Size = 0x4800;

// The header's length for `sections` sections: the count and the sizes,
// padded to a multiple of 16.
constexpr uint32_t MotionHeaderLengthFor(uint32_t sections) {
  return (4 * sections + 19) & ~uint32_t{15};
}

// Length of the motion header for the first 12 bytes of an entry, or 0
// when they are not a motion header.
uint32_t MotionHeaderLength(const uint8_t header[kMotionHeaderBytesRead]);

// Position of the motion region within an entry of `entrySize` bytes that
// begins with `header`, or 0 when there is no header or the region would
// not fit inside the entry.
uint32_t MotionRegionStart(const uint8_t header[kMotionHeaderBytesRead], uint64_t entrySize);

// Finds the motion region of an uncompressed entry; a region that the part
// file does not wholly hold is not found. On success sets the region's
// size and absolute offset in the part file; on failure leaves both
// untouched. Moves the part file's position.
[[nodiscard]] bool LocateMotionBlock(CMIROFile_BIN_ZD3& view, uint32_t i, uint32_t& size,
                                     uint64_t& offset);
