// Little-endian words as the archive and payload store them.
#pragma once

#include <cstdint>

// Loads and stores words byte by byte, so neither the machine's byte order nor the pointer's
// alignment matters. The 64-bit forms join two 32-bit halves, low half first.
inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
