/*
 * Both functions give a motion region's section count and its start within the entry, one from
 * decoded bytes, the other through the part file, or nullopt when they find none.
 */
#include "tools/common/motion_region.h"

#include "archive/motion_locator.h"
#include "hash/little_endian.h"

std::optional<MotionRegion> MotionRegionIn(const uint8_t* entry, uint64_t size) {
  if (size < kMotionHeaderBytesRead) return std::nullopt;
  const uint32_t headerLength = MotionRegionStart(entry, size);
  if (headerLength == 0) return std::nullopt;
  return MotionRegion{LoadLe32(entry), headerLength};
}

std::optional<MotionRegion> LocateMotionRegion(CMIROFile_BIN_ZD3& view, uint32_t index) {
  uint32_t size = 0;
  uint64_t offset = 0;
  if (!LocateMotionBlock(view, index, size, offset)) return std::nullopt;
  // The locator has just read the header; the count is its first word.
  uint8_t count[4];
  view.file().Seek(static_cast<int64_t>(view.GetEntryOffset(index)), CFile::begin);
  if (view.file().Read(count, sizeof count) != sizeof count) return std::nullopt;
  // Both offsets count from the same origin: an entry at 4096 whose region is at 4160 has a header
  // length of 64.
  return MotionRegion{LoadLe32(count), static_cast<uint32_t>(offset - view.GetEntryOffset(index))};
}
