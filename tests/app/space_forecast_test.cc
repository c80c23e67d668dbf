// The sizes of the free-space line: a need rounded up and free space
// rounded down to a tenth of the unit, so that a need the disk lacks never
// shows as the free space's own figure.
#include <gtest/gtest.h>

#include "app/space_forecast.h"

namespace {

TEST(SpaceText, NeedsRoundUpAndFreeSpaceRoundsDown) {
  struct Case {
    uint64_t bytes;
    const wchar_t* up;
    const wchar_t* down;
  };
  const Case cases[] = {
      {0, L"0 KiB", L"0 KiB"},
      {1, L"0.1 KiB", L"0 KiB"},
      {1023, L"1 KiB", L"0.9 KiB"},
      {36864, L"36 KiB", L"36 KiB"},
      {1048576, L"1 MiB", L"1 MiB"},
      {1310720, L"1.3 MiB", L"1.2 MiB"},  // 1.25 MiB
      {179769344, L"171.5 MiB", L"171.4 MiB"},
      {1342181376, L"1.3 GiB", L"1.2 GiB"},
      {uint64_t{5} << 40, L"5120 GiB", L"5120 GiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(SpaceText(c.bytes, true), c.up);
    EXPECT_EQ(SpaceText(c.bytes, false), c.down);
  }
}

TEST(SpaceText, TheRefusalLineNamesBoth) {
  SpaceForecast f;
  f.known = true;
  f.needed = 1310720 + 4096;
  f.free = 1310720;
  EXPECT_FALSE(f.Fits());
  EXPECT_EQ(NotEnoughSpaceMessage(f),
            L"Not enough free space: this patch needs 1.3 MiB and the disk has 1.2 MiB free; "
            L"nothing was changed\n");
}

}  // namespace
