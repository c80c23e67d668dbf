// Writes entries in the archive's block-compressed layout (see
// archive/compressed_entry.h), with real zlib streams.
#pragma once

#include <cstdint>

#include "tools/authoring/bytes.h"

namespace authoring {

enum class BlockPolicy {
  kSmaller,        // compress a block only where that makes it smaller
  kAllCompressed,  // every block a zlib stream
  kAllRaw,         // every block stored as it is
};

// The stored bytes of a compressed entry holding `decoded`, split into
// blocks of `blockSize` decoded bytes. Gaps before 128-byte boundaries are
// zero.
Bytes EncodeCompressedEntry(const Bytes& decoded, uint32_t blockSize,
                            BlockPolicy policy = BlockPolicy::kSmaller);

// One zlib stream of `data` at the given level.
Bytes ZlibCompress(const Bytes& data, int level = 6);

}  // namespace authoring
