// Which bits a single-bit sweep flips: every one with PATCHER_FULL_SWEEPS
// set, every Nth with PATCHER_SWEEP_STRIDE=N (the emulated and sanitizer
// steps take a longer stride), otherwise every fifth. An odd stride still
// meets every bit position in turn, as it shares no factor with 8.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace testing_support {

inline size_t BitSweepStride() {
  const char* full = std::getenv("PATCHER_FULL_SWEEPS");
  if (full != nullptr && *full != '\0' && *full != '0') return 1;
  if (const char* stride = std::getenv("PATCHER_SWEEP_STRIDE")) {
    const long n = std::strtol(stride, nullptr, 10);
    if (n > 0) return static_cast<size_t>(n);
  }
  return 5;
}

}  // namespace testing_support
