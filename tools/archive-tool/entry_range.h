// The entries a command is asked about: --part P, --from I and --to J
// (inclusive), as list and extract --all take them.
#pragma once

#include <cstdint>

#include "tools/common/arguments.h"
#include "tools/common/game_folder.h"

struct EntryRange {
  unsigned firstPart = 0;
  unsigned lastPart = kPartCount - 1;
  uint32_t from = 0;
  uint32_t to = UINT32_MAX;
  bool fromGiven = false;

  // One past the last selected index of a part with `count` entries.
  uint32_t EndIn(uint32_t count) const { return to < count ? to + 1 : count; }
};

// The options --part, --from and --to must be among those parsed. Raises
// UsageError for a part that is not 0 to 3 or --from after --to.
EntryRange ParseEntryRange(const ParsedArguments& parsed);

// Opens every selected part, so that an error comes before any output, and
// raises ToolError when --from lies beyond the one part asked for.
void OpenParts(GameFolder& game, const EntryRange& range);
