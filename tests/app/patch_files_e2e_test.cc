// Patch files given to one patcher, and the game folder found without
// being named, on the real executable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "hash/sha256.h"
#include "payload/patch_format.h"
#include "tests/app/e2e_fixture.h"
#include "tests/support/archive_snapshot.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::Installation;
using authoring::PatternBytes;
using authoring::Payload;
using e2e::kPrompt;
using testing::HasSubstr;
using testing::Not;
using testing_support::ArchiveSnapshot;
using testing_support::ProcessResult;
using testing_support::TempDir;

// One 16-byte entry replaced.
Payload Replacing(unsigned part, uint32_t entry, uint8_t seed) {
  Payload p;
  p.records = {{part, entry, PATCH_TYPE_DATA, PatternBytes(16, seed)}};
  return p;
}

class PatchFilesEndToEnd : public e2e::PatcherRun {
 protected:
  void SetUp() override {
    Install(Installation::WithCounts(authoring::kReferenceCounts));
    pristine_ = Snapshot();
  }

  // The payload alone, as patch-builder's --patch-file writes it.
  fs::path PatchFile(const std::string& name, const Payload& payload) const {
    const fs::path path = exeDir_.path() / name;
    authoring::WriteFile(path, payload.Build(0));
    return path;
  }
  static fs::path BarePatcher() { return Patcher(); }

  ProcessResult RunIn(const fs::path& cwd, const fs::path& exe, std::vector<std::string> args,
                      const std::string& input = "\n") const {
    std::vector<std::string> argv = testing_support::PatcherLauncher();
    argv.push_back(fs::absolute(exe).string());
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::RunProgram(argv, cwd, input);
  }

  // What the patches make of the game when each runs as an executable of
  // its own, one after the other, in a second copy of the game.
  ArchiveSnapshot OneByOne(const std::vector<Payload>& payloads) const {
    TempDir game;
    TempDir exes;
    layout_.Write(game.path());
    for (const Payload& p : payloads) {
      const auto run =
          testing_support::RunPatchIn(game.path(), testing_support::MakePatch(exes.path(), p));
      EXPECT_EQ(run.exitCode, 0) << run.output;
    }
    return ArchiveSnapshot::Take(game.path());
  }

  ArchiveSnapshot pristine_;
};

// Each patch file is a run of its own, in the order given: the later one
// wins on an entry both change, and each is undone on its own.
TEST_F(PatchFilesEndToEnd, AppliedInTheOrderGiven) {
  const Payload one = Replacing(0, 3, 1);
  Payload two = Replacing(0, 3, 2);  // the same entry as the first
  two.records.push_back({2, 5, PATCH_TYPE_DATA, PatternBytes(16, 3)});
  const fs::path first = PatchFile("ModOne.patch", one);
  const fs::path second = PatchFile("ModTwo.patch", two);

  // --check of both, the second seeing what the first would write.
  const auto check =
      RunIn(dir_.path(), BarePatcher(), {"--check", first.string(), second.string()}, "");
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_THAT(check.output, HasSubstr("Patch file: ModOne.patch\n"));
  EXPECT_THAT(check.output, HasSubstr("Patch file: ModTwo.patch\n"));
  EXPECT_EQ(Snapshot(), pristine_);
  EXPECT_FALSE(UndoJournal());

  const auto run = RunIn(dir_.path(), BarePatcher(), {first.string(), second.string()});
  EXPECT_EQ(run.output,
            "Processing patch LINKDATA0-3: Done\nSuccess!\n"
            "Processing patch LINKDATA0-3: Done\nProcessing patch LINKDATA2-5: Done\nSuccess!\n" +
                std::string(kPrompt));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_THAT(run.errors, HasSubstr("Patch file 1 of 2: ModOne.patch"));
  EXPECT_THAT(run.errors, HasSubstr("Patch file 2 of 2: ModTwo.patch"));
  ExpectArchive(Snapshot(), OneByOne({one, two}));

  // Two runs recorded, each named by its patch file: the newest goes first.
  const auto undoSecond = RunIn(dir_.path(), BarePatcher(), {"--undo", second.string()});
  EXPECT_EQ(undoSecond.exitCode, 0) << undoSecond.output;
  EXPECT_THAT(undoSecond.output, HasSubstr("Undid ModTwo.patch of "));
  ExpectArchive(Snapshot(), OneByOne({one}));
  const auto undoFirst = RunIn(dir_.path(), BarePatcher(), {"--undo", first.string()});
  EXPECT_EQ(undoFirst.exitCode, 0) << undoFirst.output;
  EXPECT_THAT(undoFirst.output, HasSubstr("Undid ModOne.patch of "));
  ExpectArchive(Snapshot(), pristine_);
}

// A refused patch file stops the sequence: the runs before it stay, it
// writes nothing, and the ones after it are not tried.
TEST_F(PatchFilesEndToEnd, RefusedMidwayStopsThere) {
  const Payload one = Replacing(1, 4, 1);
  Payload wrongBase = Replacing(3, 2, 2);
  wrongBase.records[0].base = Sha256Of("another game", 12);
  struct Case {
    const char* name;
    Payload refused;
    Bytes damage;  // when set, the refused patch file is these bytes instead
  };
  const Case cases[] = {
      {"data it was not made for", wrongBase, {}},
      {"damaged patch file", Replacing(3, 2, 2), {1, 2, 3, 'P', 'A', 'T', 'C', 'H', 'D', 'A', 'T'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    layout_.Write(dir_.path());
    fs::remove(dir_.path() / "LINKDATA.undo");
    const fs::path first = PatchFile("First.patch", one);
    const fs::path refused = PatchFile("Refused.patch", c.refused);
    if (!c.damage.empty()) authoring::WriteFile(refused, c.damage);
    const fs::path third = PatchFile("Third.patch", Replacing(0, 1, 3));

    const auto run =
        RunIn(dir_.path(), BarePatcher(), {first.string(), refused.string(), third.string()});
    EXPECT_EQ(run.exitCode, e2e::kExitRefused) << run.output;
    EXPECT_EQ(run.output.rfind("Processing patch LINKDATA1-4: Done\nSuccess!\n", 0), 0u)
        << run.output;
    EXPECT_THAT(run.output, Not(HasSubstr("LINKDATA0-1")));
    EXPECT_THAT(run.errors, HasSubstr("Stopped at Refused.patch: Third.patch not applied"));
    EXPECT_THAT(run.errors, Not(HasSubstr("Patch file 3 of 3")));
    ExpectArchive(Snapshot(), OneByOne({one}));

    // Only the first run was recorded.
    EXPECT_EQ(RunIn(dir_.path(), BarePatcher(), {"--undo"}).exitCode, 0);
    ExpectArchive(Snapshot(), pristine_);
    const auto nothing = RunIn(dir_.path(), BarePatcher(), {"--undo"});
    EXPECT_EQ(nothing.exitCode, 1) << nothing.output;
  }
}

// With no folder given, the game is looked for in the current folder, then
// beside the patch (the patch file, or the executable); a folder given is
// used as it always was.
TEST_F(PatchFilesEndToEnd, FindsTheGame) {
  const Payload mod = Replacing(2, 7, 9);
  enum Where { kNowhere, kCurrent, kBesideExe, kGiven };
  struct Case {
    const char* name;
    bool gameInCurrent;
    bool gameBesideExe;
    bool giveFolder;
    bool asPatchFile;  // the patch is a file beside the game, the patcher bare elsewhere
    Where patched;
  };
  const Case cases[] = {
      {"in the current folder", true, false, false, false, kCurrent},
      {"the current folder first", true, true, false, false, kCurrent},
      {"started from a shortcut elsewhere", false, true, false, false, kBesideExe},
      {"beside the patch file", false, true, false, true, kBesideExe},
      {"a folder given", false, true, true, false, kGiven},
      {"nowhere", false, false, false, false, kNowhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir current;
    TempDir besideExe;
    TempDir given;
    // The folder as the patcher names it: a Windows program under wine
    // sees this machine's root as drive Z:.
    std::string shown = besideExe.path().string();
    if (!testing_support::PatcherLauncher().empty()) {
      std::replace(shown.begin(), shown.end(), '/', '\\');
      shown = "Z:" + shown;
    }
    TempDir bare;  // a bare patcher's folder, without the game
    if (c.gameInCurrent) layout_.Write(current.path());
    if (c.gameBesideExe) layout_.Write(besideExe.path());
    layout_.Write(given.path());
    fs::path exe;
    std::vector<std::string> args;
    if (c.asPatchFile) {
      exe = bare.path() / ("Patcher" + Patcher().extension().string());
      fs::copy_file(Patcher(), exe);
      const fs::path file = besideExe.path() / "Mod.patch";
      authoring::WriteFile(file, mod.Build(0));
      args.push_back(file.string());
    } else {
      exe = testing_support::MakePatch(besideExe.path(), mod);
    }
    if (c.giveFolder) args.push_back(given.path().string());

    const auto run = RunIn(current.path(), exe, args);
    const fs::path folders[] = {"", current.path(), besideExe.path(), given.path()};
    for (Where w : {kCurrent, kBesideExe, kGiven}) {
      if (w == kCurrent && !c.gameInCurrent) continue;
      if (w == kBesideExe && !c.gameBesideExe) continue;
      EXPECT_EQ(ArchiveSnapshot::Take(folders[w]) != pristine_, w == c.patched) << folders[w];
    }
    if (c.patched == kNowhere) {
      EXPECT_EQ(run.output, "Can't open LINKDATA0.BIN\n" + std::string(kPrompt));
      EXPECT_EQ(run.exitCode, e2e::kExitRefused);
      EXPECT_THAT(run.errors, HasSubstr("(looked in "));
      EXPECT_THAT(run.errors, HasSubstr(" and ")) << "both folders named";
    } else {
      EXPECT_EQ(run.output,
                "Processing patch LINKDATA2-7: Done\nSuccess!\n" + std::string(kPrompt));
      EXPECT_EQ(run.exitCode, 0) << run.errors;
      // Not a terminal: the announcement shows only to say the game was
      // found beside the patch, and then names the folder, once.
      const std::string beside = ", found beside the patch (the current folder ";
      EXPECT_EQ(run.errors.find(beside) != std::string::npos, c.patched == kBesideExe)
          << run.errors;
      EXPECT_EQ(run.errors.find("Patching the game in " + shown + beside) != std::string::npos,
                c.patched == kBesideExe)
          << run.errors;
      EXPECT_EQ(run.errors.find(beside), run.errors.rfind(beside)) << "said once";
    }
    // The run's undo finds the same folder.
    if (c.patched == kBesideExe) {
      const auto undo = RunIn(current.path(), exe,
                              args.empty() ? std::vector<std::string>{"--undo"}
                                           : std::vector<std::string>{"--undo", args[0]});
      EXPECT_EQ(undo.exitCode, 0) << undo.output;
      EXPECT_THAT(undo.errors, HasSubstr("The game in " + shown +
                                         ", found beside the patch (the current folder "));
      EXPECT_EQ(ArchiveSnapshot::Take(besideExe.path()), pristine_);
    }
  }
}

}  // namespace
