/*
 * Checks the printf-style expansion of console text by handing a variadic argument list on to
 * FormatConsoleText and comparing the wide string it returns.
 */
#include <gtest/gtest.h>

#include "platform/console_format.h"

namespace {

std::wstring Format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring out = FormatConsoleText(format, args);
  va_end(args);
  return out;
}

TEST(ConsoleFormat, Conversions) {
  EXPECT_EQ(Format(L"Processing patch %s-%d: ", L"LINKDATA3", -7),
            L"Processing patch LINKDATA3--7: ");
  EXPECT_EQ(Format(L"Can't open %s\n", L"LINKDATA2.BIN"), L"Can't open LINKDATA2.BIN\n");
  EXPECT_EQ(Format(L"%u%%", 4294967295u), L"4294967295%");
  // An unlisted conversion such as %x and a lone final percent sign come out literally.
  EXPECT_EQ(Format(L"%ls|%x|%", L"a"), L"a|%x|%");
}

}  // namespace
