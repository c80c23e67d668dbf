// CRC-32 with the polynomial of zip, gzip and PNG (zlib's crc32): the check
// that our builder stores in payload records.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues `crc` (0 to start) over `length` bytes.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t length);
