// A run of bytes in one of the archive's files, as the undo journal numbers
// them: parts 0 to 3, then the index.
#pragma once

#include <array>
#include <cstdint>

#include "platform/file.h"

inline constexpr unsigned kArchiveFileCount = 5;
inline constexpr uint32_t kIndexFileNumber = 4;

// The archive's files in that order: parts 0 to 3, then the index.
using ArchiveFileSet = std::array<CFile*, kArchiveFileCount>;

struct ArchiveRange {
  uint32_t file = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
};
