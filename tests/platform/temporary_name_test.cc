// The sweep of stale temporary files removes only names that a replacement
// of ours makes for that very target: every near miss is someone else's.
#include <gtest/gtest.h>

#include <string>

#include "platform/temporary_name.h"

namespace {

constexpr const wchar_t* kTarget = L"patch.exe";

TEST(TemporaryName, TheNamesItMakesAreRecognised) {
  for (unsigned attempt : {0u, 1u, 9u, 10u, platform::kTemporaryNameAttempts - 1}) {
    const std::filesystem::path made = platform::TemporaryName(
        std::filesystem::path("out") / "patch.exe", "0123456789abcdef", attempt);
    EXPECT_EQ(made.parent_path(), std::filesystem::path("out"));
    EXPECT_TRUE(platform::IsTemporaryNameFor(made.filename().wstring(), kTarget)) << attempt;
  }
}

TEST(TemporaryName, OnlyExactlyOurPatternForThisTargetMatches) {
  struct Case {
    const wchar_t* name;
    bool ours;
  };
  const Case cases[] = {
      {L"patch.exe.partial-00ff00ff00ff00ff-0", true},
      {L"patch.exe.partial-deadbeefcafef00d-31", true},
      {L"patch.exe", false},                                 // the target itself
      {L"patch.exe.partial-", false},                        // nothing after the marker
      {L"patch.exe.partial-00ff00ff00ff00ff", false},        // no attempt
      {L"patch.exe.partial-00ff00ff00ff00ff-", false},       // empty attempt
      {L"patch.exe.partial-00ff00ff00ff00ff-32", false},     // beyond the attempts made
      {L"patch.exe.partial-00ff00ff00ff00ff-05", false},     // leading zero
      {L"patch.exe.partial-00ff00ff00ff00ff-100", false},    // three digits
      {L"patch.exe.partial-00ff00ff00ff00ff-1x", false},     // not a number
      {L"patch.exe.partial-00FF00FF00FF00FF-0", false},      // upper case stamp
      {L"patch.exe.partial-00ff00ff00ff00f-0", false},       // short stamp
      {L"patch.exe.partial-00ff00ff00ff00ffa-0", false},     // long stamp
      {L"patch.exe.partial-00ff00ff00ff00fg-0", false},      // not hexadecimal
      {L"patch.exe.partial-00ff00ff00ff00ff-0.txt", false},  // something after
      {L"PATCH.EXE.partial-00ff00ff00ff00ff-0", false},      // another case: not certainly ours
      {L"old-patch.exe.partial-00ff00ff00ff00ff-0", false},  // another target
      {L"patch.exe.bak.partial-00ff00ff00ff00ff-0", false},  // another target
      {L"patch.exe.PARTIAL-00ff00ff00ff00ff-0", false},      // another marker
      {L"PATCH~1.PAR", false},                               // a short 8.3 name
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::IsTemporaryNameFor(c.name, kTarget), c.ours) << c.name;
  EXPECT_FALSE(platform::IsTemporaryNameFor(L".partial-00ff00ff00ff00ff-0", L""))
      << "no target name, nothing is ours";
}

}  // namespace
