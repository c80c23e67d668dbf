// Outside text shown on the console: what is escaped and how.
#include <gtest/gtest.h>

#include "platform/safe_text.h"

namespace {

TEST(SafeText, EscapesWhatCanSteerTheConsole) {
  const struct {
    std::wstring in;
    std::wstring out;
  } cases[] = {
      {L"LINKDATA0.BIN", L"LINKDATA0.BIN"},
      {L"C:\\Games\\Data", L"C:\\Games\\Data"},  // backslashes stay
      {L"a\tb", L"a\tb"},                        // tab stays
      {L"\x1B[2J", L"\\x1B[2J"},
      {L"a\nb\rc", L"a\\x0Ab\\x0Dc"},
      {L"a\x7F"
       L"b",
       L"a\\x7Fb"},
      {L"a\x9B"
       L"b",
       L"a\\x9Bb"},  // C1 control sequence introducer
      {L"a\x202E"
       L"b",
       L"a\\u{202E}b"},
      {L"a\x2028"
       L"b",
       L"a\\u{2028}b"},
      {L"a\x2069\x200E", L"a\\u{2069}\\u{200E}"},
      {L"r\xE9seau \x65E5", L"r\xE9seau \x65E5"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeText(c.in), c.out);
}

TEST(SafeText, Utf8FormEscapesTheSameAndBrokenBytes) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Roads \xC3\xA9", "Roads \xC3\xA9"},
      {"\x1B]0;x\x07", "\\x1B]0;x\\x07"},
      {"a\xC2\x85"
       "b",
       "a\\x85b"},
      {"a\xE2\x80\xAE"
       "b",
       "a\\u{202E}b"},
      {"a\xFF"
       "b",
       "a\\xFFb"},
      {"\xE2\x80", "\\xE2\\x80"},  // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(SafeUtf8(c.in), c.out);
}

#if WCHAR_MAX > 0xFFFF
TEST(SafeText, ByteOfANameThatIsNotUtf8) {
  // POSIX names: a stray byte stands as U+DC00 + the byte.
  EXPECT_EQ(SafeText(std::wstring(L"a") + wchar_t(0xDC9B) + L"b"), L"a\\x9Bb");
}
#endif

}  // namespace
