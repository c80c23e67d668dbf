#include <libdeflate.h>

#include <memory>

#include "payload/piece_inflate.h"
#include "platform/exceptions.h"

namespace {

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

bool InflatePiece(uint8_t* dest, uint32_t capacity, const uint8_t* source, size_t sourceLength,
                  size_t& consumed) {
  // One thread, and the decompressor keeps nothing between calls.
  static std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor;
  if (!decompressor) {
    decompressor.reset(libdeflate_alloc_decompressor());
    if (!decompressor) throw CMemoryException(0);
  }
  // No produced-length pointer: exactly `capacity` bytes or failure.
  consumed = 0;
  return libdeflate_zlib_decompress_ex(decompressor.get(), source, sourceLength, dest, capacity,
                                       &consumed, nullptr) == LIBDEFLATE_SUCCESS;
}
