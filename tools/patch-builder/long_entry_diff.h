// The comparison of entries too long to hold whole: read piece by piece
// from both folders (compressed ones block by block), and made into
// records that read their bytes from the part files again as the payload
// is laid out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "archive/part_view.h"
#include "tools/authoring/payload_builder.h"
#include "tools/common/game_folder.h"

// What the comparison of one entry found: a problem, a record, or nothing.
struct Compared {
  uint32_t index = 0;
  std::string problem;
  std::optional<authoring::PayloadRecord> record;
};

// Whether entry `i` is long enough on one side, decoded, to be compared in
// pieces.
bool IsLongEntry(CMIROFile_BIN_ZD3& before, CMIROFile_BIN_ZD3& after, uint32_t i);

// The comparison of such an entry, with the same outcome as that of the
// entry held whole; `name` names it in a problem. A data record reads its
// bytes from the folders' part files, through files of its own. None when
// a side can only be read whole (its blocks too small or too large to be
// read one at a time): the caller compares it held whole.
std::optional<Compared> CompareLongEntry(GameFolder& original, GameFolder& modified, unsigned part,
                                         uint32_t i, uint32_t shift, const std::string& name);
