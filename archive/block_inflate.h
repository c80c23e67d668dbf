// Inflation of one compressed block: a zlib stream decoded in one call
// into a buffer of known size.
#pragma once

#include <cstdint>

// True when `source` begins with one complete zlib stream (no preset
// dictionary) that decodes to exactly `capacity` bytes. Bytes after the
// stream's end are ignored. Never writes more than `capacity` bytes.
[[nodiscard]] bool InflateBlock(uint8_t* dest, uint32_t capacity, const uint8_t* source,
                                uint32_t sourceLength);

// Which backend this build uses, for tools and benchmarks.
const char* InflateBackendName();
