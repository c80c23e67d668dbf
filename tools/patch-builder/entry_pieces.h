// An entry's decoded bytes read a range at a time, so that no side of a
// long entry is held whole: straight from the part for a plain entry,
// block by block through its block table for a block-compressed one
// (archive/compressed_entry.h has the layout).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/part_view.h"
#include "platform/file.h"

// Where an entry's decoded bytes lie in its part.
struct EntryLayout {
  uint64_t offset = 0;  // of the entry's stored bytes in the part
  uint64_t length = 0;  // decoded
  bool compressed = false;
  // Compressed only: the decoded length of every block but the last, and
  // each block's stored bytes, from the entry's first byte.
  uint32_t blockSize = 0;
  std::vector<uint64_t> blockAt;
  std::vector<uint32_t> blockStored;
};

// What reading an entry's layout found.
enum class LayoutFound {
  kPieces,     // readable a range at a time
  kBroken,     // the entry does not decode: it lies past its part's end,
               // or its block table breaks a bound of the layout
  kHeldWhole,  // blocks too small or too large to be read one at a time:
               // only the entry held whole can be read
};

// Blocks read one at a time hold at least this many and at most that
// many decoded bytes; a block's stored bytes at most a sixteenth more than
// its decoded ones (deflate never needs that much).
inline constexpr uint32_t kLeastPieceBlock = 4u << 10;
inline constexpr uint32_t kMostPieceBlock = 4u << 20;

// Reads entry `i`'s layout into `layout`. Every length and offset of the
// block table is checked against the entry's stored size (itself within
// the part) before any of them sizes anything.
LayoutFound ReadEntryLayout(CMIROFile_BIN_ZD3& part, uint32_t i, EntryLayout& layout);

// Reads ranges of one entry's decoded bytes through `file`, the entry's
// part, keeping the last block it decoded: consecutive reads decode each
// block once. One reader per thread.
class EntryReader {
 public:
  EntryReader(const EntryLayout& layout, CFile& file) : layout_(layout), file_(file) {}
  // Copies `length` decoded bytes from `at` into `to`. False when a block
  // does not decode; raises when the part cannot be read.
  [[nodiscard]] bool Read(uint64_t at, size_t length, uint8_t* to);

 private:
  // Decodes block `k` into `to` (its decoded length).
  bool DecodeBlock(uint32_t k, uint8_t* to);
  uint32_t BlockLength(uint32_t k) const;

  const EntryLayout& layout_;
  CFile& file_;
  std::vector<uint8_t> stored_, block_;
  uint32_t cached_ = UINT32_MAX;  // the block that `block_` holds
};
