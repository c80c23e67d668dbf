// The torn write of SQLite's crash test: a write that power cut short
// leaves garbage over every sector it overlaps, bytes beside it in those
// sectors included (the disk was writing them when power went).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace testing_support {

constexpr uint64_t kSectorSize = 512;

// Tears the write of `count` bytes at `position` in `file`, which already
// reaches its end; `seed` varies the garbage from one write to the next.
inline void TearSectors(std::vector<uint8_t>& file, uint64_t position, uint64_t count,
                        uint64_t seed) {
  const uint64_t from = position / kSectorSize * kSectorSize;
  const uint64_t to = std::min<uint64_t>(
      file.size(), (position + count + kSectorSize - 1) / kSectorSize * kSectorSize);
  for (uint64_t i = from; i < to; ++i) file[i] = static_cast<uint8_t>(0xA5 ^ (i * 131 + seed));
}

}  // namespace testing_support
