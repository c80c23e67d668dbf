#include <zlib.h>

#include "hash/crc32.h"

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t length) {
  // Both libraries answer a null buffer with the initial value, not `crc`.
  if (length == 0) return crc;
  return static_cast<uint32_t>(crc32_z(crc, data, length));
}
