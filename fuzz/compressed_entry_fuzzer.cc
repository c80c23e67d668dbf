// Decoding any stored bytes as a compressed entry of any decoded size: no
// access outside the buffers, and a success never depends on what the
// output buffer held before (every byte comes from a block).
#include <vector>

#include "archive/compressed_entry.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Larger decoded sizes only cost time; the bounds are tested the same.
  const uint32_t decodedSize = fuzz::Take<uint32_t>(data, size) & 0xFFFF;
  // Exactly sized copies, so that ASan catches any access past them.
  std::vector<uint8_t> stored(data, data + size);
  std::vector<uint8_t> a(decodedSize, 0x00);
  std::vector<uint8_t> b(decodedSize, 0xFF);
  const bool okA =
      DecodeCompressedEntry(stored.data(), static_cast<uint32_t>(size), a.data(), decodedSize);
  if (!okA) return 0;
  FUZZ_CHECK(decodedSize > 0);
  const bool okB =
      DecodeCompressedEntry(stored.data(), static_cast<uint32_t>(size), b.data(), decodedSize);
  FUZZ_CHECK(okB);
  FUZZ_CHECK(a == b);
  return 0;
}
