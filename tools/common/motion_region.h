// The motion region of an entry, found the way the patcher finds it: in
// the part file for an uncompressed entry, in the decoded bytes for a
// compressed one (which the patcher expands before it looks).
#pragma once

#include <cstdint>
#include <optional>

#include "archive/part_view.h"

struct MotionRegion {
  uint32_t sectionCount = 0;
  uint32_t headerLength = 0;  // the region starts this far into the entry
};

// The header of decoded entry bytes, when they start with a motion header
// and the region lies inside them.
std::optional<MotionRegion> MotionRegionIn(const uint8_t* entry, uint64_t size);

// The region of an uncompressed entry, through the patcher's own locator.
std::optional<MotionRegion> LocateMotionRegion(CMIROFile_BIN_ZD3& view, uint32_t index);
