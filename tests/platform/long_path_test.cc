#include <gtest/gtest.h>

#include <string>

#include "platform/long_path.h"

namespace {

TEST(LongFormOfFullPath, OnlyPathsPastTheClassicLimitGetThePrefix) {
  const std::wstring deep = std::wstring(30, L'd');
  std::wstring nested;
  for (int i = 0; i < 10; ++i) nested += L"\\" + deep;  // 310 characters
  std::wstring steps;
  for (int i = 0; i < 10; ++i) steps += L"/" + deep;
  struct Case {
    std::wstring full;
    std::wstring expected;
  };
  const Case cases[] = {
      {L"C:\\Games\\data\\LINKDATA0.BIN", L"C:\\Games\\data\\LINKDATA0.BIN"},
      {L"C:" + nested + L"\\LINKDATA0.BIN", L"\\\\?\\C:" + nested + L"\\LINKDATA0.BIN"},
      // Slashes, "." and ".." resolved: the prefix turns off the system's own clean-up.
      {L"C:" + steps + L"/./x/../LINKDATA0.BIN", L"\\\\?\\C:" + nested + L"\\LINKDATA0.BIN"},
      {L"\\\\server\\share" + nested, L"\\\\?\\UNC\\server\\share" + nested},
      {L"\\\\?\\C:" + nested, L"\\\\?\\C:" + nested},  // already long
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.full.size());
    EXPECT_EQ(platform::LongFormOfFullPath(c.full), c.expected);
  }
}

}  // namespace

#ifdef _WIN32
namespace {

// A relative name is made full against the current folder first: only a
// full path can carry the prefix.
TEST(LongPathForm, ARelativeNameTooLongWhenMadeFullGetsTheFullLongForm) {
  const std::wstring deep = std::wstring(30, L'd');
  std::wstring relative;
  for (int i = 0; i < 10; ++i) relative += deep + L"\\";
  relative += L"LINKDATA0.BIN";
  const std::wstring made = platform::LongPathForm(relative);
  EXPECT_EQ(made.rfind(L"\\\\?\\", 0), 0u);
  EXPECT_EQ(made.substr(made.size() - relative.size()), relative);
  EXPECT_EQ(platform::LongPathForm(L"LINKDATA0.BIN"), L"LINKDATA0.BIN");
}

}  // namespace
#endif
