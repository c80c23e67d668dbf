#include "tools/patch-builder/entry_pieces.h"

#include <algorithm>
#include <cstring>

#include "archive/block_inflate.h"
#include "archive/compressed_entry.h"
#include "archive/extent.h"
#include "hash/little_endian.h"

namespace {

uint64_t AlignUp(uint64_t v) { return (v + kBlockAlignment - 1) & ~uint64_t{kBlockAlignment - 1}; }

// Block lengths are read this many at a time.
constexpr uint32_t kTableChunkWords = 1024;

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
  // The same bounds as the decode of the entry held whole.
  const uint64_t decodedSize = part.GetEntrySize(i);
  layout.length = decodedSize;
  if (decodedSize == 0 || storedSize < kCompressedHeaderWords * 4) return LayoutFound::kBroken;
  CFile& file = part.file();
  uint8_t header[kCompressedHeaderWords * 4];
  file.ReadExactlyAt(layout.offset, header, sizeof header);
  const uint32_t blockSize = LoadLe32(header);
  const uint32_t blockCount = LoadLe32(header + 4);
  if (blockSize == 0) return LayoutFound::kBroken;
  if (blockCount != (decodedSize + blockSize - 1) / blockSize) return LayoutFound::kBroken;
  const uint64_t tableEnd = 12 + 4 * uint64_t{blockCount};
  if (tableEnd > storedSize) return LayoutFound::kBroken;
  // Checked so far: the table lies inside the stored bytes. A block size
  // out of these bounds would make the table (or one block) too large to
  // keep; the entry held whole is decoded as before.
  const bool pieces =
      (blockSize >= kLeastPieceBlock || blockCount == 1) && blockSize <= kMostPieceBlock;
  layout.blockSize = blockSize;
  if (pieces) {
    layout.blockAt.reserve(blockCount);
    layout.blockStored.reserve(blockCount);
  }
  bool fits = pieces;
  uint8_t lengths[kTableChunkWords * 4];
  uint64_t pos = AlignUp(tableEnd);
  for (uint32_t k = 0; k < blockCount; ++k) {
    const uint32_t inChunk = k % kTableChunkWords;
    if (inChunk == 0) {
      const uint32_t words = std::min(kTableChunkWords, blockCount - k);
      file.ReadExactlyAt(layout.offset + 12 + 4 * uint64_t{k}, lengths, 4 * words);
    }
    const uint32_t stored = LoadLe32(lengths + 4 * inChunk);
    const uint64_t outPos = uint64_t{k} * blockSize;
    const uint32_t expected =
        static_cast<uint32_t>(std::min<uint64_t>(blockSize, decodedSize - outPos));
    if (pos + stored > storedSize) return LayoutFound::kBroken;
    if (stored != expected && stored <= 4) return LayoutFound::kBroken;
    fits = fits && stored <= MostStored(expected);
    if (fits) {
      layout.blockAt.push_back(pos);
      layout.blockStored.push_back(stored);
    }
    pos = AlignUp(pos + stored);
  }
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
