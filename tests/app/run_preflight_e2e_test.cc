// What a run asks before its first write: an index it may have to rewrite
// must open for writing, and the journal's folder must let it take every
// step. A run that cannot go through refuses with its one line and leaves
// every file as it was; the reason line names the cause as the system
// gave it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/archive_digests.h"
#include "tests/app/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;
using authoring::EntrySpec;
using authoring::Installation;
using authoring::Payload;
using authoring::PatternBytes;
using testing::HasSubstr;
using testing::Not;
using testing_support::ProcessResult;

class RunPreflight : public e2e::PatcherRun {
 protected:
  // A compressed entry (its expansion rewrites its index record and grows
  // the part), and an entry written in place (saved in the journal).
  static Installation Game() {
    Installation inst = Installation::WithCounts(authoring::kReferenceCounts, 1);
    inst.entryAlignment = 1;
    inst.parts[0][5] = EntrySpec::Compressed(PatternBytes(200000, 1), 0x10000);
    inst.parts[1][3] = EntrySpec::Uncompressed(PatternBytes(30000, 2));
    return inst;
  }
  static Payload Patch(uint8_t seed) {
    Payload p;
    p.records = {{1, 3, PATCH_TYPE_DATA, PatternBytes(30000, seed)},
                 {0, 5, PATCH_TYPE_DATA, PatternBytes(200000, seed + 1)}};
    return p;
  }
  fs::path MakeExe(const Payload& payload, const std::string& name) const {
    const fs::path exe = exeDir_.path() / name;
    authoring::WritePatchExecutable(Patcher(), payload, exe);
    return exe;
  }
  static ProcessResult RunAsPlayer(const fs::path& exe, const fs::path& folder,
                                   const char* option = nullptr) {
    std::vector<std::string> argv = testing_support::WithoutSuperuserFileRights();
    argv.push_back(fs::absolute(exe).string());
    if (option != nullptr) argv.push_back(option);
    return testing_support::RunProgram(argv, folder, "\n");
  }
};

TEST_F(RunPreflight, AnIndexThatCannotBeWrittenRefusesARunThatMayRewriteIt) {
  if (!testing_support::PatcherLauncher().empty())
    GTEST_SKIP() << "POSIX file modes; not run against a Windows program";
  Install(Game());
  const fs::path index = authoring::IndexPath(dir_.path());
  struct Case {
    const char* name;
    Payload patch;
    std::string output;  // before the prompt
    int exitCode;
    std::string reason;  // in standard error
  };
  Payload inPlaceOnly;
  inPlaceOnly.records = {{1, 3, PATCH_TYPE_DATA, PatternBytes(30000, 9)}};
  const Case cases[] = {
      {"a compressed target among others", Patch(20), "Can't open LINKDATA.idx\n",
       e2e::kExitRefused, "LINKDATA.idx: Permission denied; the file or its folder is read-only"},
      // Nothing of the index is rewritten: the run needs only to read it.
      {"targets written in place only", inPlaceOnly,
       "Processing patch LINKDATA1-3: Done\nSuccess!\n", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    layout_.Write(dir_.path());
    fs::remove(dir_.path() / "LINKDATA.undo");
    fs::permissions(index, fs::perms(0444));
    const auto before = e2e::ArchiveDigests(dir_.path());
    const fs::path exe = MakeExe(c.patch, "patch");
    const ProcessResult check = RunAsPlayer(exe, dir_.path(), "--check");
    EXPECT_EQ(e2e::ArchiveDigests(dir_.path()), before) << "--check wrote";
    const ProcessResult run = RunAsPlayer(exe, dir_.path());
    fs::permissions(index, fs::perms(0644));
    EXPECT_EQ(run.output, c.output + e2e::kPrompt);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(CheckedLines(check.output), c.output) << check.output;
    EXPECT_EQ(check.exitCode, c.exitCode);
    if (c.exitCode != 0) {
      EXPECT_EQ(e2e::ArchiveDigests(dir_.path()), before);
      EXPECT_THAT(run.errors, HasSubstr(c.reason));
      EXPECT_THAT(run.errors, Not(HasSubstr("damaged")));
      EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    }
  }
}

// In a folder where names cannot be added or removed, a journal already
// there is held by this very run: the reason names the folder's rights,
// never another program.
TEST_F(RunPreflight, FolderRightsAreNamedAsSuchWithAJournalThere) {
  if (!testing_support::PatcherLauncher().empty())
    GTEST_SKIP() << "POSIX folder modes; not run against a Windows program";
  Install(Game());
  const fs::path first = MakeExe(Patch(10), "first");
  ASSERT_EQ(testing_support::RunPatchIn(dir_.path(), first, "\n").exitCode, 0);
  const fs::path second = MakeExe(Patch(30), "second");
  struct Case {
    const char* name;
    fs::path exe;
    const char* option;
    int exitCode;
  };
  const Case cases[] = {
      {"a run", second, nullptr, e2e::kExitRefused},
      {"--check", second, "--check", e2e::kExitRefused},
      {"--undo", first, "--undo", e2e::kExitRefused},
  };
  const auto before = e2e::ArchiveDigests(dir_.path());
  fs::permissions(dir_.path(), fs::perms(0555));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = RunAsPlayer(c.exe, dir_.path(), c.option);
    EXPECT_THAT(r.output, HasSubstr("Can't open LINKDATA.undo\n"));
    EXPECT_EQ(r.exitCode, c.exitCode);
    const std::string why =
        c.option != nullptr && std::string(c.option) == "--check" ? r.output : r.errors;
    EXPECT_THAT(why, HasSubstr("LINKDATA.undo: files cannot be added to or removed from its "
                               "folder"));
    EXPECT_THAT(why, Not(HasSubstr("another program")));
    EXPECT_THAT(why, Not(HasSubstr("a moment ago")));
    EXPECT_EQ(e2e::ArchiveDigests(dir_.path()), before);
  }
  // The tool's undo is the patch's own, reason line included.
  std::vector<std::string> argv = testing_support::WithoutSuperuserFileRights();
  argv.insert(argv.end(), {ARCHIVE_TOOL_EXE, "undo", dir_.path().string()});
  const ProcessResult tool = testing_support::RunProgram(argv, dir_.path(), "");
  EXPECT_EQ(tool.exitCode, 2);
  EXPECT_THAT(tool.errors, HasSubstr("LINKDATA.undo: files cannot be added to or removed from "
                                     "its folder"));
  EXPECT_EQ(e2e::ArchiveDigests(dir_.path()), before);
  fs::permissions(dir_.path(), fs::perms(0755));
}

}  // namespace
