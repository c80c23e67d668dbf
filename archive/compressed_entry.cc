#include "archive/compressed_entry.h"

#include <cstring>

#include "archive/block_inflate.h"
#include "archive/little_endian.h"

namespace {

uint64_t AlignUp(uint64_t v) { return (v + kBlockAlignment - 1) & ~uint64_t{kBlockAlignment - 1}; }

}  // namespace

bool DecodeCompressedEntry(const uint8_t* stored, uint32_t storedSize, uint8_t* out,
                           uint32_t decodedSize) {
  if (decodedSize == 0) return false;
  if (storedSize < kCompressedHeaderWords * 4) return false;
  const uint32_t blockSize = LoadLe32(stored);
  const uint32_t blockCount = LoadLe32(stored + 4);
  if (blockSize == 0) return false;
  // Exactly the blocks that cover the decoded size: no block may start at
  // or past its end, and none may be missing.
  const uint64_t needed = (uint64_t{decodedSize} + blockSize - 1) / blockSize;
  if (blockCount != needed) return false;
  const uint64_t tableEnd = 12 + 4 * uint64_t{blockCount};
  if (tableEnd > storedSize) return false;

  uint64_t pos = AlignUp(tableEnd);
  for (uint32_t k = 0; k < blockCount; ++k) {
    const uint32_t storedLen = LoadLe32(stored + 12 + 4 * uint64_t{k});
    const uint64_t outPos = uint64_t{k} * blockSize;
    const uint32_t expected = static_cast<uint32_t>(
        decodedSize - outPos > blockSize ? blockSize : decodedSize - outPos);
    if (pos + storedLen > storedSize) return false;
    if (storedLen == expected) {
      std::memcpy(out + outPos, stored + pos, expected);
    } else {
      if (storedLen <= 4) return false;
      if (!InflateBlock(out + outPos, expected, stored + pos + 4, storedLen - 4)) return false;
    }
    pos = AlignUp(pos + storedLen);
  }
  return true;
}
