#include "archive/compressed_entry.h"

#include <algorithm>
#include <cstring>

#include "archive/block_inflate.h"
#include "hash/little_endian.h"

namespace {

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

bool DecodeCompressedEntry(CompressedEntryIo& io, uint32_t storedSize, uint32_t decodedSize) {
  if (decodedSize == 0) return false;
  if (storedSize < kCompressedHeaderWords * 4) return false;
  uint8_t header[kCompressedHeaderWords * 4];
  if (!io.CopyStored(0, sizeof header, header)) return false;
  const uint32_t blockSize = LoadLe32(header);
  const uint32_t blockCount = LoadLe32(header + 4);
  if (blockSize == 0) return false;
  // Exactly the blocks that cover the decoded size: no block may start at
  // or past its end, and none may be missing.
  const uint64_t needed = (uint64_t{decodedSize} + blockSize - 1) / blockSize;
  if (blockCount != needed) return false;
  const uint64_t tableEnd = 12 + 4 * uint64_t{blockCount};
  if (tableEnd > storedSize) return false;

  uint8_t lengths[kTableChunkWords * 4];
  uint64_t pos = AlignUp(tableEnd);
  for (uint32_t k = 0; k < blockCount; ++k) {
    const uint32_t inChunk = k % kTableChunkWords;
    if (inChunk == 0) {
      const uint32_t words = std::min(kTableChunkWords, blockCount - k);
      if (!io.CopyStored(12 + 4 * uint64_t{k}, 4 * words, lengths)) return false;
    }
    const uint32_t storedLen = LoadLe32(lengths + 4 * inChunk);
    const uint64_t outPos = uint64_t{k} * blockSize;
    const uint32_t expected =
        static_cast<uint32_t>(decodedSize - outPos > blockSize ? blockSize : decodedSize - outPos);
    if (pos + storedLen > storedSize) return false;
    if (storedLen != expected && storedLen <= 4) return false;
    const uint8_t* source = io.StoredBlock(pos, storedLen);
    if (source == nullptr) return false;
    uint8_t* dest = io.DecodedBlock(outPos, expected);
    if (storedLen == expected) {
      std::memcpy(dest, source, expected);
    } else if (!InflateBlock(dest, expected, source + 4, storedLen - 4)) {
      return false;
    }
    pos = AlignUp(pos + storedLen);
  }
  return true;
}

bool DecodeCompressedEntry(const uint8_t* stored, uint32_t storedSize, uint8_t* out,
                           uint32_t decodedSize) {
  InMemoryIo io(stored, out);
  return DecodeCompressedEntry(io, storedSize, decodedSize);
}
