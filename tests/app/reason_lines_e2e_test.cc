// The line on standard error after a refusal: it names the file that really
// failed, the system's reason and what to do, while standard output keeps
// the run's own line exactly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/app/e2e_fixture.h"
#include "tests/support/file_holder.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::Installation;
using authoring::Payload;
using e2e::kPrompt;
using testing::HasSubstr;
using testing_support::ProcessResult;

// Spoils a generated installation or patch in one way per case, runs the patcher on it and checks
// both output streams. Each case's closure does its own damage and returns the finished run; the
// loop then checks standard output word for word, the refusal exit code, and a single line on
// standard error that holds the expected reasons. The four parts are compared with a snapshot
// taken before the first case. After that the layout is written again, so the cases don't build on
// each other's damage.
class ReasonLines : public e2e::PatcherRun {
 protected:
  void SetUp() override {
    Install(Installation::WithCounts(authoring::kReferenceCounts));
    checkFirst_ = false;
  }
  static Payload OneRecord(uint32_t edition = 1) {
    Payload p;
    p.edition = edition;
    p.records.push_back({0, 12, PATCH_TYPE_DATA, authoring::PatternBytes(16, 3)});
    return p;
  }
  // Runs `exe` in `folder` without the superuser's right to pass over
  // file permissions (native builds only).
  static ProcessResult RunAsPlayer(const fs::path& exe, const fs::path& folder) {
    // The returned words come first and the patch follows them as the program to start. Its path
    // is made absolute because the run takes place in `folder`, where a relative path would point
    // elsewhere.
    std::vector<std::string> argv = testing_support::WithoutSuperuserFileRights();
    argv.push_back(fs::absolute(exe).string());
    return testing_support::RunProgram(argv, folder, "\n");
  }
};

TEST_F(ReasonLines, FolderAndPatchFaults) {
  const bool native = testing_support::PatcherLauncher().empty();
  // `run` is a closure so that the damage happens when the loop reaches the case. Done while the
  // table is built, all the faults would pile up before the first run.
  struct Case {
    std::string name;
    std::function<ProcessResult()> run;
    std::string output;                // standard output before the prompt
    std::vector<std::string> reasons;  // each found in standard error
    bool nativeOnly = false;           // file permissions
    std::string systemReason = {};     // in standard error, natively
  };
  const fs::path index = authoring::IndexPath(dir_.path());
  const std::vector<Case> cases = {
      {"missing index",
       [&] {
         fs::remove(index);
         return Run(OneRecord());
       },
       "Can't open LINKDATA0.BIN\n",
       {"LINKDATA.idx: ", "the game's data folder"},
       false,
       "LINKDATA.idx: No such file or directory;"},
      {"index cut to 1,000 bytes",
       [&] {
         // The expected 31 fits entries of 32 bytes: 1,000 / 32 is 31, with 8 bytes over. The
         // 40714 is the sum of the reference counts, 541 + 14691 + 443 + 25039.
         fs::resize_file(index, 1000);
         return Run(OneRecord());
       },
       "Invalid LINKDATA0.BIN\n",
       {"LINKDATA.idx: it lists 31 entries where the game has 40714", "restore the game's files"}},
      // A second copy of the patch, or the game, holds the part so.
      {"part held by another program",
       [&] {
         // Kept in a local so that it stays in scope until the run has returned.
         const auto holder =
             testing_support::FileHolder::HoldExclusively(authoring::PartPath(dir_.path(), 1));
         return Run(OneRecord());
       },
       "Can't open LINKDATA1.BIN\n",
       {"LINKDATA1.BIN", "; close the game and every other program"},
       false,
       // Natively the holder is found and named (here: this test program).
       "LINKDATA1.BIN is open in "},
      {"read-only part",
       [&] {
         const fs::path part = authoring::PartPath(dir_.path(), 2);
         fs::permissions(part, fs::perms::owner_read | fs::perms::group_read);
         ProcessResult r =
             RunAsPlayer(testing_support::MakePatch(exeDir_.path(), OneRecord()), dir_.path());
         // Writing is allowed again before the closure returns, because the loop rewrites this
         // part afterwards; hence the result waits in `r`.
         fs::permissions(part, fs::perms::owner_read | fs::perms::owner_write);
         return r;
       },
       "Can't open LINKDATA2.BIN\n",
       {"LINKDATA2.BIN: Permission denied; the file or its folder is read-only"},
       true},
      {"read-only folder",
       [&] {
         // The execute right stays so that files in the folder can still be reached by path. Only
         // creating a new one fails, which makes the undo file the first thing refused.
         fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec);
         ProcessResult r =
             RunAsPlayer(testing_support::MakePatch(exeDir_.path(), OneRecord()), dir_.path());
         fs::permissions(dir_.path(), fs::perms::owner_all);
         return r;
       },
       "Can't open LINKDATA.undo\n",
       {"LINKDATA.undo: it cannot be created in this folder; the file or its folder is "
        "read-only"},
       true},
      {"wrong folder",
       [&] {
         testing_support::TempDir elsewhere;
         return testing_support::RunPatchIn(
             elsewhere.path(), testing_support::MakePatch(exeDir_.path(), OneRecord()), "\n");
       },
       "Can't open LINKDATA0.BIN\n",
       {"LINKDATA0.BIN: ", "run the patch in the game's data folder"}},
      {"another edition's patch",
       [&] { return Run(OneRecord(2)); },
       "Invalid LINKDATA1.BIN\n",
       {"LINKDATA1.BIN: this patch is for the edition whose parts hold 541, 14690, 444 and 25039 "
        "entries; this folder's parts hold 541, 14691, 443 and 25039"}},
      {"truncated patch",
       [&] {
         Bytes tail = OneRecord().Build(ImageLength());
         // Cutting the end hides the patch data altogether, whereas the next case keeps the length
         // and flips one bit, so the data is found but fails record 0's check.
         tail.resize(tail.size() - 40);
         return RunWithTail(tail);
       },
       "Can't find patch data\n",
       {"patch: it ends without patch data", "download the patch again"}},
      {"damaged patch",
       [&] {
         Bytes tail = OneRecord().Build(ImageLength());
         tail[3] ^= 0x10;
         return RunWithTail(tail);
       },
       "Invalid patch data\n",
       {"record 0 does not match its check", "download the patch again"}},
  };
  const auto pristine = Snapshot();
  for (const Case& c : cases) {
    if (c.nativeOnly && !native) continue;
    SCOPED_TRACE(c.name);
    const ProcessResult result = c.run();
    EXPECT_EQ(result.output, c.output + kPrompt);
    EXPECT_EQ(result.exitCode, e2e::kExitRefused);
    for (const std::string& reason : c.reasons) EXPECT_THAT(result.errors, HasSubstr(reason));
    if (native) {
      // Cases that give no `systemReason` pass here, since every text contains the default empty
      // one.
      EXPECT_THAT(result.errors, HasSubstr(c.systemReason));
    }
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
    // Nothing written: the parts as they were (some cases damage the index).
    const auto after = Snapshot();
    for (size_t part = 0; part < 4; ++part) EXPECT_EQ(after.files[part], pristine.files[part]);
    layout_.Write(dir_.path());
    // An undo file left by one case must not be met by the next. Removing a file that isn't there
    // is no error.
    fs::remove(dir_.path() / "LINKDATA.undo");
  }
}

}  // namespace
