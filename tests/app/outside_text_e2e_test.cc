// Text from outside the program reaches the console escaped, and the
// habits of a player who double-clicks and drops files are met.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;
using authoring::Installation;
using authoring::Payload;
using e2e::kPrompt;
using testing::HasSubstr;
using testing_support::ProcessResult;

class OutsideTextEndToEnd : public e2e::PatcherRun {
 protected:
  void SetUp() override { Install(Installation::WithCounts(authoring::kReferenceCounts)); }
  static Payload OneRecord() {
    Payload p;
    p.records.push_back({0, 12, PATCH_TYPE_DATA, authoring::PatternBytes(16, 3)});
    return p;
  }
  static ProcessResult RunWith(const fs::path& exe, const std::vector<std::string>& args,
                               const fs::path& cwd) {
    std::vector<std::string> argv = testing_support::PatcherLauncher();
    argv.push_back(fs::absolute(exe).string());
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::RunProgram(argv, cwd, "\n");
  }
  // No byte of the escaped characters reaches the console raw.
  static void ExpectNoRawControls(const std::string& text) {
    for (const std::string raw : {"\x1B", "\x7F", "\xC2\x9B", "\xE2\x80\xAE", "\xE2\x80\xA8"})
      EXPECT_THAT(text, testing::Not(HasSubstr(raw)));
  }
};

// ESC, DEL, a C1 control, U+202E and U+2028 in the program's file name,
// which --help and the usage text show and the journal records for --undo.
TEST_F(OutsideTextEndToEnd, ProgramNameIsEscapedWhereverItIsShown) {
  if (!testing_support::PatcherLauncher().empty()) GTEST_SKIP() << "names of the native system";
  const std::string name = "fix\x1B[2J\x7F\xC2\x9B\xE2\x80\xAE\xE2\x80\xA8";
  const std::string shown = "fix\\x1B[2J\\x7F\\x9B\\u{202E}\\u{2028}";
  const fs::path made = testing_support::MakePatch(exeDir_.path(), OneRecord());
  const fs::path exe = exeDir_.path() / name;
  fs::rename(made, exe);

  const ProcessResult help = RunWith(exe, {"--help"}, dir_.path());
  EXPECT_THAT(help.output, HasSubstr("Usage: " + shown + " [--force] [FOLDER]"));
  ExpectNoRawControls(help.output);

  const ProcessResult usage = RunWith(exe, {"no\x1Bsuch"}, dir_.path());
  EXPECT_THAT(usage.output, HasSubstr(shown + ": not a folder: no\\x1Bsuch\n"));
  EXPECT_EQ(usage.exitCode, 1);
  ExpectNoRawControls(usage.output);

  ASSERT_EQ(RunWith(exe, {}, dir_.path()).exitCode, 0);
  const ProcessResult undo = RunWith(exe, {"--undo"}, dir_.path());
  EXPECT_THAT(undo.output, HasSubstr("Undid " + shown));
  ExpectNoRawControls(undo.output);
}

TEST_F(OutsideTextEndToEnd, VersionNamesThePatch) {
  Payload named = OneRecord();
  named.metadata = {"Fix one", "0.1", ""};
  const ProcessResult version =
      RunWith(testing_support::MakePatch(exeDir_.path(), named), {"--version"}, dir_.path());
  EXPECT_THAT(version.output, testing::StartsWith("Patcher "));
  EXPECT_THAT(version.output, HasSubstr(", patch \"Fix one\" version 0.1 ("));
}

// A part file dropped onto the program runs the patch in the part's folder.
TEST_F(OutsideTextEndToEnd, DroppedFileMeansItsFolder) {
  testing_support::TempDir elsewhere;
  const ProcessResult run =
      RunWith(testing_support::MakePatch(exeDir_.path(), OneRecord()),
              {fs::absolute(authoring::PartPath(dir_.path(), 0)).string()}, elsewhere.path());
  EXPECT_EQ(run.output,
            "Processing patch LINKDATA0-12: Done\n" + std::string(e2e::kSuccess) + kPrompt);
  EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
