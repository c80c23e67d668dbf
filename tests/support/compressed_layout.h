// Hand-made block-compressed entries, for tests that need layouts the
// authoring encoder never writes (wrong counts, odd gaps, broken blocks).
#pragma once

#include <cstdint>
#include <vector>

#include "tools/authoring/bytes.h"
#include "tools/authoring/compressed_entry_encoder.h"

namespace testing_support {

// A compressed block: the skipped word, one zlib stream of `plain`, then
// `trailing` bytes.
inline authoring::Bytes CompressedBlock(const authoring::Bytes& plain,
                                        const authoring::Bytes& trailing = {},
                                        uint32_t skippedWord = 0) {
  authoring::Bytes block;
  authoring::PutLe32(block, skippedWord);
  const authoring::Bytes stream = authoring::ZlibCompress(plain);
  block.insert(block.end(), stream.begin(), stream.end());
  block.insert(block.end(), trailing.begin(), trailing.end());
  return block;
}

struct CompressedLayout {
  uint32_t blockSize = 0;
  uint32_t blockCount = 0;               // written as it stands, whatever `blocks` holds
  std::vector<authoring::Bytes> blocks;  // stored bytes; the table lists their sizes
  uint32_t unreadWord = 0;               // the header word at position 8
  uint8_t gapFill = 0;                   // bytes before each 128-byte boundary

  // Positions of the blocks as a reader of `blocks.size()` blocks finds them.
  std::vector<size_t> BlockPositions() const {
    std::vector<size_t> at;
    size_t pos = (4 * blocks.size() + 139) & ~size_t{127};
    for (const auto& b : blocks) {
      at.push_back(pos);
      pos = (pos + b.size() + 127) & ~size_t{127};
    }
    return at;
  }

  authoring::Bytes Assemble() const {
    authoring::Bytes out;
    authoring::PutLe32(out, blockSize);
    authoring::PutLe32(out, blockCount);
    authoring::PutLe32(out, unreadWord);
    for (const auto& b : blocks) authoring::PutLe32(out, static_cast<uint32_t>(b.size()));
    const std::vector<size_t> at = BlockPositions();
    for (size_t k = 0; k < blocks.size(); ++k) {
      out.resize(at[k], gapFill);
      out.insert(out.end(), blocks[k].begin(), blocks[k].end());
    }
    return out;
  }
};

}  // namespace testing_support
