// The motion locator on any entry: a region is only ever found inside the
// entry and inside the part file, right after a valid header.
#include <cstring>

#include "archive/extent.h"
#include "archive/motion_locator.h"
#include "archive/part_view.h"
#include "fuzz/fuzz_support.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IndexEntry entry = fuzz::Take<IndexEntry>(data, size);
  const auto path = fuzz::ScratchDir() / "LINKDATA2.BIN";
  fuzz::WriteBytes(path, data, size);

  ArchiveIndex index;
  CMIROFile_BIN_ZD3 view;
  fuzz::OpenSingleEntryView(view, index, path, entry);

  const uint32_t kUntouched = 0xA5A5A5A5;
  uint32_t regionSize = kUntouched;
  uint64_t regionOffset = kUntouched;
  bool found = false;
  try {
    found = LocateMotionBlock(view, 0, regionSize, regionOffset);
  } catch (const CException&) {
    return 0;
  }
  if (!found) {
    FUZZ_CHECK(regionSize == kUntouched && regionOffset == kUntouched);
    return 0;
  }
  FUZZ_CHECK(!view.IsEntryCompressed(0));
  FUZZ_CHECK(regionSize == kMotionRegionSize);
  FUZZ_CHECK(LiesWithin(entry.offset, 12, size));
  FUZZ_CHECK(LiesWithin(regionOffset, kMotionRegionSize, size));
  const uint32_t headerLength = MotionHeaderLength(data + entry.offset);
  FUZZ_CHECK(headerLength == 16 || headerLength == 32);
  FUZZ_CHECK(regionOffset == entry.offset + headerLength);
  FUZZ_CHECK(uint64_t{headerLength} + kMotionRegionSize <= view.GetEntryStoredSize(0));
  // Out of range: never found, nothing set.
  uint32_t s2 = kUntouched;
  uint64_t o2 = kUntouched;
  FUZZ_CHECK(!LocateMotionBlock(view, 1, s2, o2) && s2 == kUntouched && o2 == kUntouched);
  return 0;
}
