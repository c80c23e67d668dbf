// The space a patch run takes on the game folder's file system, against
// the space it has free: the run asks before its first write, and a dry
// run foresees the same.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/base_state.h"
#include "app/part_opening.h"
#include "payload/patch_format.h"
#include "platform/file_overlay.h"

struct [[nodiscard]] SpaceForecast {
  bool known = false;   // the file system told its free space
  uint64_t needed = 0;  // bytes, in the file system's allocation units
  uint64_t free = 0;
  bool Fits() const { return !known || needed <= free; }
};

// From the lengths files go from and to (a file cut back frees its units
// for the others), each rounded to whole units of the file system of
// `folder` (empty: the current folder).
SpaceForecast ForecastSpace(const std::vector<platform::DryRun::Growth>& growths,
                            const std::wstring& folder = {});
// The same for every file `run` opened (the parts as written in its
// overlays) and every growth noted.
SpaceForecast ForecastSpace(const platform::DryRun& run, const std::wstring& folder = {});

// How long each part will be once the records have run: every target
// that is copied behind its part's end (a compressed entry's decoded
// copy, 256-byte aligned, once per entry) grows it. A copy that fails
// midway is cut off again, so this is the most the run may take. With
// `states` (one per record), records already in place add nothing.
std::array<uint64_t, kPartCount> PartLengthsAfterRun(PartViews& views, const PatchRecord* records,
                                                     uint32_t recordCount, uint32_t edition,
                                                     const BaseState* states = nullptr);

// A size as the space line shows it: "36 KiB", "1.3 MiB", "2.5 GiB", to
// a tenth, rounded up (a need) or down (free space), so that a need
// larger than the free space never shows as the same figure.
std::wstring SpaceText(uint64_t bytes, bool roundUp);

// The run's line when the disk has less free space than it needs.
std::wstring NotEnoughSpaceMessage(const SpaceForecast& forecast);
