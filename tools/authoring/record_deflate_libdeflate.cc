#include <libdeflate.h>

#include <memory>
#include <new>
#include <stdexcept>

#include "tools/authoring/record_compression.h"

namespace authoring {

namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

Bytes DeflateStream(const uint8_t* data, size_t length) {
  // Level 12 is libdeflate's slowest and smallest; patches are built once
  // and downloaded many times. One compressor per thread: it holds state.
  thread_local const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(12));
  if (!compressor) throw std::bad_alloc();
  Bytes out(libdeflate_zlib_compress_bound(compressor.get(), length));
  const size_t size =
      libdeflate_zlib_compress(compressor.get(), data, length, out.data(), out.size());
  if (size == 0) throw std::runtime_error("libdeflate compression failed");
  out.resize(size);
  return out;
}

const char* RecordCompressorName() { return "libdeflate level 12"; }

}  // namespace authoring
