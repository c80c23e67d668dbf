// Which bits a single-bit sweep flips: every one with PATCHER_FULL_SWEEPS
// set, otherwise every fifth (still one in every byte, as 5 and 8 share no
// factor), which keeps the default test run short.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace testing_support {

inline size_t BitSweepStride() {
  const char* env = std::getenv("PATCHER_FULL_SWEEPS");
  return env != nullptr && *env != '\0' && *env != '0' ? 1 : 5;
}

}  // namespace testing_support
