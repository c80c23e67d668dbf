// The block-compressed entry layout. From the entry's first byte, all
// words unsigned 32-bit little-endian:
//   0  block size W (decoded length of every block but the last)
//   4  block count N
//   8  a word that decoding does not read
//   12 N stored block lengths S(0)..S(N-1)
// Block 0 starts at the first multiple of 128 after the table, each next
// block at the first multiple of 128 at or after the end of the one before.
// A block whose stored length equals its decoded length is raw; any other
// is a skipped word followed by a zlib stream.
#pragma once

#include <cstdint>

inline constexpr uint32_t kBlockAlignment = 128;
inline constexpr uint32_t kCompressedHeaderWords = 3;

// Decodes a whole compressed entry held in memory into `out`, which holds
// exactly `decodedSize` bytes. False when any bound of the layout is
// broken or any block fails; `out` may then hold partial data.
[[nodiscard]] bool DecodeCompressedEntry(const uint8_t* stored, uint32_t storedSize, uint8_t* out,
                           uint32_t decodedSize);
