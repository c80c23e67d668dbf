#include <libdeflate.h>

#include "hash/crc32.h"

// The same values as zlib's crc32, several times faster (carry-less multiply).
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t length) {
  // Both libraries answer a null buffer with the initial value, not `crc`.
  if (length == 0) return crc;
  return libdeflate_crc32(crc, data, length);
}
