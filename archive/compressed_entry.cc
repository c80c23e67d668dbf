/*
 * Walks the block table of a compressed entry, checking each block's place and lengths before
 * handing it on. Decoding is that walk with a callback that copies raw blocks and inflates the
 * others. The decoder for entries in memory only wraps its two buffers in InMemoryIo, which checks
 * nothing itself and relies on the bounds the walk has proved.
 */
#include "archive/compressed_entry.h"

#include <algorithm>
#include <cstring>

#include "archive/block_inflate.h"
#include "hash/little_endian.h"

namespace {

// 128 stays 128 and 129 becomes 256; the mask works only for a power of two.
uint64_t AlignUp(uint64_t v) { return (v + kBlockAlignment - 1) & ~uint64_t{kBlockAlignment - 1}; }

// Block lengths are fetched this many at a time: a table can be 4 GiB.
constexpr uint32_t kTableChunkWords = 1024;

class InMemoryIo final : public CompressedEntryIo {
 public:
  InMemoryIo(const uint8_t* stored, uint8_t* out) : stored_(stored), out_(out) {}
  bool CopyStored(uint64_t pos, uint32_t length, uint8_t* to) override {
    std::memcpy(to, stored_ + pos, length);
    return true;
  }
  const uint8_t* StoredBlock(uint64_t pos, uint32_t) override { return stored_ + pos; }
  uint8_t* DecodedBlock(uint64_t pos, uint32_t) override { return out_ + pos; }

 private:
  const uint8_t* stored_;
  uint8_t* out_;
};

}  // namespace

bool WalkCompressedTable(uint64_t storedSize, uint64_t decodedSize, const StoredCopy& copy,
                         const std::function<void(uint32_t, uint32_t)>& header,
                         const std::function<bool(const CompressedBlock&)>& each) {
  if (decodedSize == 0) return false;
  if (storedSize < kCompressedHeaderWords * 4) return false;
  uint8_t head[kCompressedHeaderWords * 4];
  if (!copy(0, sizeof head, head)) return false;
  const uint32_t blockSize = LoadLe32(head);
  const uint32_t blockCount = LoadLe32(head + 4);
  if (blockSize == 0) return false;
  // Exactly the blocks that cover the decoded size: no block may start at
  // or past its end, and none may be missing.
  const uint64_t needed = (decodedSize + blockSize - 1) / blockSize;
  // For 100000 decoded bytes in blocks of 65536, needed is 2 and the last block decodes to 34464
  // bytes. With exactly this count, the subtraction behind block.decoded can neither wrap nor
  // reach 0.
  if (blockCount != needed) return false;
  const uint64_t tableEnd = 12 + 4 * uint64_t{blockCount};
  if (tableEnd > storedSize) return false;
  if (header) header(blockSize, blockCount);

  uint8_t lengths[kTableChunkWords * 4];
  // With two blocks the table ends at 20, so block 0 starts at 128; if it stores 300 bytes, it
  // ends at 428 and block 1 starts at 512.
  uint64_t pos = AlignUp(tableEnd);
  for (uint32_t k = 0; k < blockCount; ++k) {
    const uint32_t inChunk = k % kTableChunkWords;
    if (inChunk == 0) {
      const uint32_t words = std::min(kTableChunkWords, blockCount - k);
      if (!copy(12 + 4 * uint64_t{k}, 4 * words, lengths)) return false;
    }
    CompressedBlock block;
    block.index = k;
    block.storedAt = pos;
    block.stored = LoadLe32(lengths + 4 * inChunk);
    block.decodedAt = uint64_t{k} * blockSize;
    block.decoded =
        static_cast<uint32_t>(std::min<uint64_t>(blockSize, decodedSize - block.decodedAt));
    // Only the block's own bytes have to fit; padding after the last block may be absent.
    if (pos + block.stored > storedSize) return false;
    // A compressed block needs more than its 4-byte leading word, and the decoder subtracts 4 from
    // this length, which would wrap for anything shorter. A raw block may be this short.
    if (block.stored != block.decoded && block.stored <= 4) return false;
    if (!each(block)) return false;
    pos = AlignUp(pos + block.stored);
  }
  return true;
}

bool DecodeCompressedEntry(CompressedEntryIo& io, uint32_t storedSize, uint32_t decodedSize) {
  return WalkCompressedTable(
      storedSize, decodedSize,
      [&io](uint64_t pos, uint32_t length, uint8_t* to) { return io.CopyStored(pos, length, to); },
      nullptr,
      [&io](const CompressedBlock& b) {
        const uint8_t* source = io.StoredBlock(b.storedAt, b.stored);
        if (source == nullptr) return false;
        uint8_t* dest = io.DecodedBlock(b.decodedAt, b.decoded);
        if (b.stored == b.decoded) {
          std::memcpy(dest, source, b.decoded);
          return true;
        }
        return InflateBlock(dest, b.decoded, source + 4, b.stored - 4);
      });
}

bool DecodeCompressedEntry(const uint8_t* stored, uint32_t storedSize, uint8_t* out,
                           uint32_t decodedSize) {
  InMemoryIo io(stored, out);
  return DecodeCompressedEntry(io, storedSize, decodedSize);
}
