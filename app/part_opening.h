// Opening the four archive parts and checking them against an edition.
#pragma once

#include <array>
#include <cstdint>

#include "app/editions.h"
#include "archive/part_view.h"

// The four part views, indexed by part number; destroyed last first.
using PartViews = std::array<CMIROFile_BIN_ZD3, kPartCount>;

// Opens views[0..3] in part order, read-write and exclusive, and compares
// each entry count with the edition's. Prints the one message and returns
// false at the first part that fails; nothing is written either way.
[[nodiscard]] bool OpenParts(PartViews& views, uint32_t edition);
