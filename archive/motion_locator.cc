/*
 * Finds the motion region of an entry from the entry's first 12 bytes. The header test yields a
 * length, that length must leave room for the region inside the entry, and only then is the range
 * tested against the part file. The two header functions return 0 for failure, which no real
 * header length can be.
 */
#include "archive/motion_locator.h"

#include "archive/extent.h"
#include "archive/part_view.h"
#include "hash/little_endian.h"

uint32_t MotionHeaderLength(const uint8_t header[kMotionHeaderBytesRead]) {
  const uint32_t sections = LoadLe32(header);
  if (sections != 3 && sections != 4) return 0;
  if (LoadLe32(header + 4) != kMotionSection0Size || LoadLe32(header + 8) != kMotionSection1Size)
    return 0;
  // Three sections give 31 & ~15 = 16 bytes, four give 35 & ~15 = 32.
  return MotionHeaderLengthFor(sections);
}

uint32_t MotionRegionStart(const uint8_t header[kMotionHeaderBytesRead], uint64_t entrySize) {
  const uint32_t headerLength = MotionHeaderLength(header);
  // The region must lie inside the entry.
  if (headerLength == 0 || uint64_t{headerLength} + kMotionRegionSize > entrySize) return 0;
  return headerLength;
}

bool LocateMotionBlock(CMIROFile_BIN_ZD3& view, uint32_t i, uint32_t& size, uint64_t& offset) {
  const bool inRange = i < view.GetEntryCount();
  if (inRange && view.IsEntryCompressed(i)) return false;
  // An index out of range counts as zero stored bytes, so the minimum size test below rejects it.
  const uint32_t storedSize = inRange ? view.GetEntryStoredSize(i) : 0;
  const uint64_t entryOffset = inRange ? view.GetEntryOffset(i) : 0;
  if (storedSize < kMotionHeaderBytesRead) return false;

  // A lying index may put the entry anywhere: the header and the region
  // must both be bytes the part file holds.
  const uint64_t partLength = view.GetLength();
  if (!LiesWithin(entryOffset, kMotionHeaderBytesRead, partLength)) return false;

  uint8_t header[kMotionHeaderBytesRead];
  view.file().Seek(static_cast<int64_t>(entryOffset), CFile::begin);
  if (view.file().Read(header, sizeof header) != sizeof header) return false;
  const uint32_t headerLength = MotionRegionStart(header, storedSize);
  if (headerLength == 0) return false;
  if (!LiesWithin(entryOffset + headerLength, kMotionRegionSize, partLength)) return false;

  offset = entryOffset + headerLength;
  size = kMotionRegionSize;
  return true;
}
