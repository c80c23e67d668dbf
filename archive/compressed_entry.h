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

// Where a decode gets the entry's stored bytes and puts the decoded ones,
// one block at a time, so that neither has to be held whole. Positions are
// from the entry's first byte; the decoder only asks for ranges inside the
// stored size, in increasing order of block.
class CompressedEntryIo {
 public:
  virtual ~CompressedEntryIo() = default;
  // Copies stored bytes (the header and the block table) into `to`. False
  // when they cannot be had.
  virtual bool CopyStored(uint64_t pos, uint32_t length, uint8_t* to) = 0;
  // One block's stored bytes, valid until the next call. Null when they
  // cannot be had.
  virtual const uint8_t* StoredBlock(uint64_t pos, uint32_t length) = 0;
  // Room for one block's `length` decoded bytes, which belong at `pos` of
  // the decoded entry; valid until the next call.
  virtual uint8_t* DecodedBlock(uint64_t pos, uint32_t length) = 0;
};

// Decodes a compressed entry block by block. False when any bound of the
// layout is broken, stored bytes cannot be had or any block fails; blocks
// before the failing one may have been handed out and filled.
[[nodiscard]] bool DecodeCompressedEntry(CompressedEntryIo& io, uint32_t storedSize,
                                         uint32_t decodedSize);

// Decodes a whole compressed entry held in memory into `out`, which holds
// exactly `decodedSize` bytes. False when any bound of the layout is
// broken or any block fails; `out` may then hold partial data.
[[nodiscard]] bool DecodeCompressedEntry(const uint8_t* stored, uint32_t storedSize, uint8_t* out,
                                         uint32_t decodedSize);
