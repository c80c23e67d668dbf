#include <gtest/gtest.h>

#include "platform/text_wrap.h"

namespace {

TEST(WrapAtWords, BreaksAtSpacesOnlyWhereTheLineIsTooLong) {
  struct Case {
    const wchar_t* line;
    unsigned width;
    const wchar_t* wrapped;
  };
  const Case cases[] = {
      {L"a short line", 0, L"a short line\n"},   // no terminal width known
      {L"a short line", 12, L"a short line\n"},  // exactly fits
      {L"close the game, then run", 10, L"close the\ngame, then\nrun\n"},
      {L"LINKDATA1.BIN: it is open", 8,
       L"LINKDATA1.BIN:\nit is\nopen\n"},  // a long word stays whole
      {L"one  two", 3, L"one\ntwo\n"},     // blanks at a break go
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width);
    EXPECT_EQ(WrapAtWords(c.line, c.width), c.wrapped);
  }
}

}  // namespace
