// Progress goes to standard error only when that is a terminal, and each
// drawing is erased again: the run's lines, and the line naming the patch
// and its folder, are all that stays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/subprocess.h"
#include "tests/app/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;
using authoring::Installation;
using authoring::Payload;
using testing::HasSubstr;

// What a terminal shows of `text` written on one line: backspace and
// carriage return move the cursor, other characters overwrite; blanks at
// the end are left out.
std::string Rendered(const std::string& text) {
  std::string screen;
  size_t at = 0;
  for (const char c : text) {
    if (c == '\b') {
      if (at > 0) --at;
    } else if (c == '\r') {
      at = 0;
    } else {
      if (at >= screen.size()) screen.resize(at + 1, ' ');
      screen[at++] = c;
    }
  }
  while (!screen.empty() && screen.back() == ' ') screen.pop_back();
  return screen;
}

class Progress : public e2e::PatcherRun {
 protected:
  void SetUp() override {
    Install(Installation::WithCounts(authoring::kReferenceCounts));
    checkFirst_ = false;
  }
  static Payload TwoRecords() {
    Payload p;
    p.records.push_back({0, 12, PATCH_TYPE_DATA, authoring::PatternBytes(16, 3)});
    p.records.push_back({0, 13, PATCH_TYPE_DATA, authoring::PatternBytes(16, 5)});
    return p;
  }
};

TEST_F(Progress, OnATerminalOnlyAndErasedEachTime) {
  if (!testing_support::PatcherLauncher().empty()) GTEST_SKIP() << "a terminal of this system";
  const fs::path exe = testing_support::MakePatch(exeDir_.path(), TwoRecords());
  const std::string lines =
      "Processing patch LINKDATA0-12: Done\n"
      "Processing patch LINKDATA0-13: Done\n" +
      std::string(e2e::kSuccess);

  testing_support::SubprocessOptions options;
  options.cwd = dir_.path();
  options.in = testing_support::Redirect::Pipe();
  options.out = testing_support::Redirect::Pipe();
  options.err = testing_support::Redirect::Terminal();
  testing_support::RunOptions run;
  run.input = "\n";
  const auto onTerminal = testing_support::Run({fs::absolute(exe).string()}, options, run);
  EXPECT_EQ(onTerminal.out, lines + e2e::kPrompt);
  // The first record is always drawn; the next comes within 0.1 s and is not.
  EXPECT_THAT(onTerminal.err, HasSubstr("record 1 of 2"));
  // Drawn from the start, while the patch data is checked.
  EXPECT_EQ(onTerminal.err.rfind("checking the patch data", 0), 0u) << onTerminal.err;
  // The patch and its folder on a line of their own (the terminal ends
  // lines with CR LF); every drawing before and after it is erased.
  const std::string announced = "Patching the game in " + dir_.path().string() + "\r\n";
  const size_t at = onTerminal.err.find(announced);
  ASSERT_NE(at, std::string::npos) << onTerminal.err;
  EXPECT_EQ(Rendered(onTerminal.err.substr(0, at)), "") << onTerminal.err;
  EXPECT_EQ(Rendered(onTerminal.err.substr(at + announced.size())), "") << onTerminal.err;

  layout_.Write(dir_.path());
  fs::remove(dir_.path() / "LINKDATA.undo");
  const auto inPipe = RunExe(exe);
  EXPECT_EQ(inPipe.output, lines + e2e::kPrompt);
  EXPECT_EQ(inPipe.errors, "");
}

}  // namespace
