// Edition layouts: how the archive's 40714 entries split among the four
// parts in each edition, and the translation of an entry index from the
// reference layout into another edition's.
#pragma once

#include <cstdint>

#include "archive/archive_files.h"

// Rows: reference layout, edition 2, edition 4.
inline constexpr uint32_t kPartEntryCounts[3][kPartCount] = {
    {541, 14691, 443, 25039},
    {541, 14690, 444, 25039},
    {540, 14396, 749, 25029},
};

// Whether an edition code has a layout of its own: codes 2 and 4 do,
// every other code uses the reference layout.
bool EditionHasOwnLayout(uint32_t edition);

// The expected entry counts for an edition code: its row of
// kPartEntryCounts.
const uint32_t* EditionEntryCounts(uint32_t edition);

// Index of `entryIndex` (reference layout) within the same part number in
// the layout of `edition`, in wrapping unsigned 32-bit arithmetic; part
// numbers 0 to 3. Not checked against the part's count.
uint32_t TranslateEntryIndex(uint32_t edition, uint32_t partNumber, uint32_t entryIndex);
