/*
 * Picks an edition's entry counts per part and shifts a record's entry index by the differences
 * from the reference counts in the parts before it.
 */
#include "app/editions.h"

const uint32_t* EditionEntryCounts(uint32_t edition) {
  if (edition == 2) return kPartEntryCounts[1];
  if (edition == 4) return kPartEntryCounts[2];
  return kPartEntryCounts[0];
}

uint32_t TranslateEntryIndex(uint32_t edition, uint32_t partNumber, uint32_t entryIndex) {
  if (edition == 1) return entryIndex;
  const uint32_t* ref = kPartEntryCounts[0];
  const uint32_t* sel = EditionEntryCounts(edition);
  uint32_t result = entryIndex;
  // With 10 reference entries against 12 in part 0, index 5 of part 1 becomes 3; unsigned
  // wraparound carries the negative step.
  for (uint32_t p = 0; p < partNumber && p < kPartCount; ++p) result += ref[p] - sel[p];
  return result;
}
