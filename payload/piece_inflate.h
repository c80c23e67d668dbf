// Inflation of one piece of a compressed record: a zlib stream decoded in
// one call into a buffer of known size, reporting where the stream ended.
#pragma once

#include <cstddef>
#include <cstdint>

// True when `source` begins with one complete zlib stream (no preset
// dictionary, its Adler-32 intact) that decodes to exactly `capacity`
// bytes; `consumed` is then the stream's length. Never writes more than
// `capacity` bytes.
[[nodiscard]] bool InflatePiece(uint8_t* dest, uint32_t capacity, const uint8_t* source,
                                size_t sourceLength, size_t& consumed);
