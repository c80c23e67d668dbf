// Edition layouts and the translation of reference-layout entry indices.
#include <gtest/gtest.h>

#include "archive/editions.h"

namespace {

TEST(Editions, EntryCountsPerEditionCode) {
  const uint32_t reference[] = {541, 14691, 443, 25039};
  const uint32_t edition2[] = {541, 14690, 444, 25039};
  const uint32_t edition4[] = {540, 14396, 749, 25029};
  struct Case {
    uint32_t edition;
    const uint32_t* row;
  } const cases[] = {{0, reference}, {1, reference}, {2, edition2},           {3, reference},
                     {4, edition4},  {5, reference}, {0xFFFFFFFF, reference}, {0x102, reference}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edition);
    const uint32_t* counts = EditionEntryCounts(c.edition);
    uint32_t total = 0;
    for (unsigned p = 0; p < kPartCount; ++p) {
      EXPECT_EQ(counts[p], c.row[p]) << "part " << p;
      total += counts[p];
    }
    EXPECT_EQ(total, 40714u);
  }
}

TEST(Editions, TranslateEntryIndex) {
  struct Case {
    uint32_t edition, part, index, expected;
  } const cases[] = {
      // Edition 1 and every code without a layout of its own: unchanged.
      {1, 0, 0, 0},
      {1, 3, 0, 0},
      {1, 3, 0xFFFFFFFF, 0xFFFFFFFF},
      {3, 1, 14690, 14690},
      {0, 2, 442, 442},
      {7, 3, 25038, 25038},
      // Edition 2: part 2 moves by one.
      {2, 0, 540, 540},
      {2, 1, 14689, 14689},
      {2, 1, 14690, 14690},  // equal to the part's count there
      {2, 2, 0, 1},
      {2, 2, 442, 443},
      {2, 3, 0, 0},
      // Edition 4.
      {4, 0, 539, 539},
      {4, 0, 540, 540},  // equal to the part's count there
      {4, 1, 0, 1},
      {4, 1, 14394, 14395},
      {4, 1, 14395, 14396},
      {4, 1, 14690, 14691},
      {4, 2, 0, 296},
      {4, 2, 442, 738},
      {4, 3, 0, 4294967286u},
      {4, 3, 3, 4294967289u},
      {4, 3, 9, 4294967295u},
      {4, 3, 10, 0},
      {4, 3, 25038, 25028},
      // Beyond the reference count: the same arithmetic, wrapping.
      {4, 2, 0xFFFFFFFF, 295},
      {2, 2, 0xFFFFFFFF, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TranslateEntryIndex(c.edition, c.part, c.index), c.expected)
        << "edition " << c.edition << ", part " << c.part << ", index " << c.index;
  }
}

}  // namespace
