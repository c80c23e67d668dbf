#include "tools/authoring/compressed_entry_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "archive/compressed_entry.h"

namespace authoring {

Bytes ZlibCompress(const Bytes& data, int level) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level) != Z_OK)
    throw std::runtime_error("zlib compression failed");
  out.resize(size);
  return out;
}

// The header written below: block size, block count, the unread word.
static_assert(kCompressedHeaderWords == 3);

namespace {
size_t AlignUp(size_t v) { return (v + kBlockAlignment - 1) & ~size_t{kBlockAlignment - 1}; }
}  // namespace

Bytes EncodeCompressedEntry(const Bytes& decoded, uint32_t blockSize, BlockPolicy policy) {
  if (blockSize == 0 || decoded.empty()) throw std::invalid_argument("empty entry or block size");
  const uint32_t count = static_cast<uint32_t>((decoded.size() + blockSize - 1) / blockSize);

  std::vector<Bytes> blocks;
  for (uint32_t k = 0; k < count; ++k) {
    const size_t begin = size_t{k} * blockSize;
    const size_t len = std::min<size_t>(blockSize, decoded.size() - begin);
    Bytes plain(decoded.begin() + begin, decoded.begin() + begin + len);
    if (policy == BlockPolicy::kAllRaw) {
      blocks.push_back(std::move(plain));
      continue;
    }
    Bytes block(4, 0);  // the word that decoding skips
    const Bytes stream = ZlibCompress(plain);
    block.insert(block.end(), stream.begin(), stream.end());
    // A stored length equal to the decoded length would read as raw;
    // bytes after the stream's end are ignored, so one more tells them apart.
    if (block.size() == len) block.push_back(0);
    if (policy == BlockPolicy::kSmaller && block.size() >= len) block = std::move(plain);
    blocks.push_back(std::move(block));
  }

  Bytes out;
  PutLe32(out, blockSize);
  PutLe32(out, count);
  PutLe32(out, 0);  // the word decoding does not read
  for (const Bytes& b : blocks) PutLe32(out, static_cast<uint32_t>(b.size()));
  for (const Bytes& b : blocks) {
    out.resize(AlignUp(out.size()), 0);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

}  // namespace authoring
