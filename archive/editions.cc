#include "archive/editions.h"

namespace {

// The edition codes with a layout of their own, each with its row of
// kPartEntryCounts; every other code reads row 0, the reference layout.
struct OwnLayout {
  uint32_t edition;
  unsigned row;
};
constexpr OwnLayout kOwnLayouts[] = {{2, 1}, {4, 2}};

unsigned LayoutRow(uint32_t edition) {
  for (const OwnLayout& own : kOwnLayouts)
    if (own.edition == edition) return own.row;
  return 0;
}

}  // namespace

bool EditionHasOwnLayout(uint32_t edition) { return LayoutRow(edition) != 0; }

const uint32_t* EditionEntryCounts(uint32_t edition) {
  return kPartEntryCounts[LayoutRow(edition)];
}

uint32_t TranslateEntryIndex(uint32_t edition, uint32_t partNumber, uint32_t entryIndex) {
  if (edition == 1) return entryIndex;
  const uint32_t* ref = kPartEntryCounts[0];
  const uint32_t* sel = EditionEntryCounts(edition);
  uint32_t result = entryIndex;
  for (uint32_t p = 0; p < partNumber && p < kPartCount; ++p) result += ref[p] - sel[p];
  return result;
}
