#include <libdeflate.h>

#include <memory>

#include "archive/block_inflate.h"
#include "platform/exceptions.h"

namespace {

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompressor per thread (the builder compares entries on several):
// it keeps no state between calls, but its tables while it decodes.
libdeflate_decompressor* Decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d;
  if (!d) {
    d.reset(libdeflate_alloc_decompressor());
    if (!d) throw CMemoryException(0);
  }
  return d.get();
}

}  // namespace

bool InflateBlock(uint8_t* dest, uint32_t capacity, const uint8_t* source, uint32_t sourceLength) {
  size_t consumed = 0;
  // A null produced-length pointer asks for exactly `capacity` bytes:
  // fewer is SHORT_OUTPUT, more is INSUFFICIENT_SPACE. Passing a consumed
  // pointer lets bytes follow the stream.
  const libdeflate_result rc = libdeflate_zlib_decompress_ex(Decompressor(), source, sourceLength,
                                                             dest, capacity, &consumed, nullptr);
  return rc == LIBDEFLATE_SUCCESS;
}

const char* InflateBackendName() { return "libdeflate"; }
