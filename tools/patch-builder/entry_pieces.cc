#include "tools/patch-builder/entry_pieces.h"

#include <algorithm>
#include <cstring>

#include "archive/block_inflate.h"
#include "archive/compressed_entry.h"
#include "archive/extent.h"

namespace {

// The most a block's stored bytes may exceed its decoded ones to be read
// one at a time.
uint64_t MostStored(uint32_t decoded) { return uint64_t{decoded} + decoded / 16 + 64; }

}  // namespace

LayoutFound ReadEntryLayout(CMIROFile_BIN_ZD3& part, uint32_t i, EntryLayout& layout) {
  layout = EntryLayout{};
  layout.offset = part.GetEntryOffset(i);
  layout.compressed = part.IsEntryCompressed(i);
  const uint64_t storedSize = part.GetEntryStoredSize(i);
  if (!LiesWithin(layout.offset, storedSize, part.GetLength())) return LayoutFound::kBroken;
  if (!layout.compressed) {
    layout.length = storedSize;
    return LayoutFound::kPieces;
  }
  const uint64_t decodedSize = part.GetEntrySize(i);
  layout.length = decodedSize;
  CFile& file = part.file();
  // The same bounds as the decode of the entry held whole, through the
  // same walk of its table. A block size out of these bounds would make
  // the table (or one block) too large to keep, and a block stored much
  // larger than it decodes too large to read alone: the entry held whole is
  // decoded as before.
  bool fits = false;
  const bool holds = WalkCompressedTable(
      storedSize, decodedSize,
      [&](uint64_t pos, uint32_t length, uint8_t* to) {
        file.ReadExactlyAt(layout.offset + pos, to, length);
        return true;
      },
      [&](uint32_t blockSize, uint32_t blockCount) {
        fits = (blockSize >= kLeastPieceBlock || blockCount == 1) && blockSize <= kMostPieceBlock;
        layout.blockSize = blockSize;
        if (fits) {
          layout.blockAt.reserve(blockCount);
          layout.blockStored.reserve(blockCount);
        }
      },
      [&](const CompressedBlock& b) {
        fits = fits && b.stored <= MostStored(b.decoded);
        if (fits) {
          layout.blockAt.push_back(b.storedAt);
          layout.blockStored.push_back(b.stored);
        }
        return true;
      });
  if (!holds) return LayoutFound::kBroken;
  if (!fits) {
    layout.blockAt = {};
    layout.blockStored = {};
    return LayoutFound::kHeldWhole;
  }
  return LayoutFound::kPieces;
}

uint32_t EntryReader::BlockLength(uint32_t k) const {
  return static_cast<uint32_t>(
      std::min<uint64_t>(layout_.blockSize, layout_.length - uint64_t{k} * layout_.blockSize));
}

bool EntryReader::DecodeBlock(uint32_t k, uint8_t* to) {
  const uint32_t expected = BlockLength(k);
  const uint32_t stored = layout_.blockStored[k];
  const uint64_t at = layout_.offset + layout_.blockAt[k];
  if (stored == expected) {
    file_.ReadExactlyAt(at, to, stored);
    return true;
  }
  stored_.resize(stored);
  file_.ReadExactlyAt(at, stored_.data(), stored);
  return InflateBlock(to, expected, stored_.data() + 4, stored - 4);
}

bool EntryReader::Read(uint64_t at, size_t length, uint8_t* to) {
  if (length == 0) return true;
  if (!layout_.compressed) {
    file_.ReadExactlyAt(layout_.offset + at, to, length);
    return true;
  }
  const uint64_t w = layout_.blockSize;
  const uint64_t end = at + length;
  for (uint64_t k = at / w; k * w < end; ++k) {
    const uint32_t block = static_cast<uint32_t>(k);
    const uint64_t blockStart = k * w;
    const uint32_t blockLength = BlockLength(block);
    const uint64_t from = std::max(at, blockStart);
    const uint64_t till = std::min(end, blockStart + blockLength);
    uint8_t* dest = to + (from - at);
    if (from == blockStart && till == blockStart + blockLength && cached_ != block) {
      // Wanted whole: straight into place.
      if (!DecodeBlock(block, dest)) return false;
      continue;
    }
    if (cached_ != block) {
      block_.resize(blockLength);
      cached_ = UINT32_MAX;
      if (!DecodeBlock(block, block_.data())) return false;
      cached_ = block;
    }
    std::memcpy(dest, block_.data() + (from - blockStart), static_cast<size_t>(till - from));
  }
  return true;
}
