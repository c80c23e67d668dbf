#include <zlib.h>

#include <stdexcept>

#include "tools/authoring/record_compression.h"

namespace authoring {

Bytes DeflateStream(const uint8_t* data, size_t length) {
  // compress2 takes the whole input in one call, whose length is a uLong
  // (32-bit on Windows): a record stays below 4 GiB anyway.
  uLongf size = compressBound(static_cast<uLong>(length));
  Bytes out(size);
  if (compress2(out.data(), &size, data, static_cast<uLong>(length), Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("zlib compression failed");
  out.resize(size);
  return out;
}

const char* RecordCompressorName() { return "zlib level 9"; }

}  // namespace authoring
