// What a dry run foresees of the disk: the space the real run would take
// on the game folder's file system, against the space it has free.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_overlay.h"

struct [[nodiscard]] SpaceForecast {
  bool known = false;   // the file system told its free space
  uint64_t needed = 0;  // bytes, in the file system's allocation units
  uint64_t free = 0;
  bool Fits() const { return !known || needed <= free; }
};

// From the lengths the files of `run` would go to (the parts as written
// in its overlays, the journal as noted), each rounded to whole units of
// the file system of `folder` (empty: the current folder).
SpaceForecast ForecastSpace(const platform::DryRun& run, const std::wstring& folder = {});
