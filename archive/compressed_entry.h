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
#include <functional>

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

// One block of a compressed entry as its table places it, positions from
// the entry's first byte.
struct CompressedBlock {
  uint32_t index = 0;
  uint64_t storedAt = 0;
  uint32_t stored = 0;  // equal to `decoded`: raw
  uint64_t decodedAt = 0;
  uint32_t decoded = 0;
};

// Reads an entry's header and block table through `copy` (stored bytes
// from a position, so many into a buffer; false when they cannot be had)
// and checks every bound of the layout: `header` learns the block size and
// count once they hold, `each` every block in order once its own bounds
// hold. False when a bound is broken, `copy` fails or `each` returns false.
using StoredCopy = std::function<bool(uint64_t pos, uint32_t length, uint8_t* to)>;
[[nodiscard]] bool WalkCompressedTable(uint64_t storedSize, uint64_t decodedSize,
                                       const StoredCopy& copy,
                                       const std::function<void(uint32_t, uint32_t)>& header,
                                       const std::function<bool(const CompressedBlock&)>& each);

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
