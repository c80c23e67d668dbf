// Undo, recovery and the command line, on the real executable: the five
// archive files must come back byte for byte, and nothing may be written
// when undo cannot be done safely.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hash/sha256.h"
#include "payload/patch_format.h"
#include "tests/app/e2e_fixture.h"
#include "tests/support/archive_snapshot.h"
#include "tests/support/file_holder.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;
using authoring::Payload;
using authoring::PatternBytes;
using e2e::kPrompt;
using e2e::kSuccess;
using testing_support::ArchiveSnapshot;

// The reference layout with compressed data and motion entries and plain
// ones on every part.
class UndoEndToEnd : public e2e::PatcherRun {
 protected:
  void SetUp() override {
    // The four entries replaced here have the lengths that First and Second write, 700, 300 and
    // 5000 bytes for data, because a record of another length would be refused.
    Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
    inst.parts[0][3] = EntrySpec::Compressed(PatternBytes(700, 1), 256);
    inst.parts[1][7] = EntrySpec::Compressed(motion_, 0x4000);
    inst.parts[2][5] = EntrySpec::Uncompressed(PatternBytes(300, 2));
    inst.parts[3][9] = EntrySpec::Compressed(PatternBytes(5000, 3), 1024);
    Install(inst);
    // Has to follow Install, as it is the state every undo is measured against.
    pristine_ = Snapshot();
  }

  fs::path Journal() const { return dir_.path() / "LINKDATA.undo"; }

  // One record for each part: expansions of a data and a motion entry, and two plain entries
  // overwritten in place. The tests count on there being four, in "4 entries restored" and in the
  // help text.
  Payload First() const {
    Payload p;
    p.records = {{0, 3, PATCH_TYPE_DATA, PatternBytes(700, 10)},
                 {1, 7, PATCH_TYPE_MOTION, PatternBytes(0x8400, 11)},
                 {2, 5, PATCH_TYPE_DATA, PatternBytes(300, 12)},
                 {3, 1, PATCH_TYPE_DATA, PatternBytes(16, 13)}};
    return p;
  }
  // Shares entries 2/5 and 0/3 with First. Undoing the later of the two runs must therefore bring
  // back the earlier one's bytes, not the pristine ones.
  Payload Second() const {
    Payload p;
    p.records = {{2, 5, PATCH_TYPE_DATA, PatternBytes(300, 20)},
                 {3, 9, PATCH_TYPE_DATA, PatternBytes(5000, 21)},
                 {0, 3, PATCH_TYPE_DATA, PatternBytes(700, 22)}};
    return p;
  }

  // A patch executable named `name` in the executables' folder.
  fs::path MakeNamed(const Payload& payload, const std::string& name) {
    const fs::path exe = exeDir_.path() / (name + Patcher().extension().string());
    authoring::WritePatchExecutable(Patcher(), payload, exe);
    return exe;
  }
  // `input` empty for the actions that read none: a line written to a
  // program that has already ended would end this test with SIGPIPE.
  testing_support::ProcessResult RunWith(const fs::path& exe, std::vector<std::string> args,
                                         const fs::path& cwd, const std::string& input = "\n") {
    std::vector<std::string> argv = testing_support::PatcherLauncher();
    argv.push_back(fs::absolute(exe).string());
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::RunProgram(argv, cwd, input);
  }
  testing_support::ProcessResult Undo(const fs::path& exe) {
    return RunWith(exe, {"--undo"}, dir_.path());
  }

  // Digests stay in file order, so equal lists mean that each file matches its counterpart. A
  // failed comparison prints a few short digests instead of whole files.
  static std::vector<Sha256Digest> Digests(const ArchiveSnapshot& s) {
    std::vector<Sha256Digest> d;
    for (const Bytes& f : s.files) d.push_back(Sha256Of(f.data(), f.size()));
    return d;
  }

  // The decoded form of entry 1/7, which SetUp stores compressed. It is set at construction and so
  // is ready when SetUp runs.
  const Bytes motion_ = EntrySpec::Motion(PatternBytes(0x8400, 5), 4).stored;
  ArchiveSnapshot pristine_;
};

TEST_F(UndoEndToEnd, UndoAfterOneRun) {
  const fs::path exe = MakeNamed(First(), "FirstPatch");
  const auto run = RunExe(exe);
  ASSERT_THAT(run.output, testing::HasSubstr(kSuccess)) << run.output;
  ASSERT_NE(Snapshot(), pristine_);
  EXPECT_TRUE(fs::exists(Journal()));

  const auto undo = Undo(exe);
  EXPECT_EQ(undo.exitCode, 0) << undo.output;
  // rfind with position 0 can match only at the very start, so this tests for a prefix; the other
  // tests here use it the same way.
  EXPECT_EQ(undo.output.rfind("Undid FirstPatch", 0), 0u) << undo.output;
  EXPECT_THAT(undo.output, testing::HasSubstr(": 4 entries restored\n")) << undo.output;
  EXPECT_EQ(Digests(Snapshot()), Digests(pristine_));
  EXPECT_FALSE(fs::exists(Journal()));

  // With the record used up, a second undo has nothing to work on. That ends with 1, not with the
  // 3 of a refused undo, and must not leave a new journal behind.
  const auto again = Undo(exe);
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.output.rfind("Nothing to undo\n", 0), 0u) << again.output;
  EXPECT_FALSE(fs::exists(Journal()));
  EXPECT_EQ(Snapshot(), pristine_);
}

TEST_F(UndoEndToEnd, TwoPatchesUndoneInBothOrders) {
  const fs::path first = MakeNamed(First(), "First");
  const fs::path second = MakeNamed(Second(), "Second");
  for (const bool firstFirst : {true, false}) {
    SCOPED_TRACE(firstFirst ? "First, then Second" : "Second, then First");
    const fs::path& a = firstFirst ? first : second;
    const fs::path& b = firstFirst ? second : first;
    ASSERT_EQ(RunExe(a).exitCode, 0);
    const auto afterA = Snapshot();
    ASSERT_EQ(RunExe(b).exitCode, 0);
    ASSERT_NE(Snapshot(), afterA);

    // Each patch takes back its own run; the newest first, as they overlap.
    const auto early = Undo(a);
    EXPECT_EQ(early.exitCode, 3) << early.output;
    // A patch without a title is named by its file's name, as the run recorded it.
    EXPECT_EQ(early.output.rfind("Can't undo " + a.filename().string() + ": " +
                                     b.filename().string() + " changed its entries since; undo " +
                                     b.filename().string() + " first\n",
                                 0),
              0u)
        << early.output;
    const auto undoB = Undo(b);
    EXPECT_EQ(undoB.exitCode, 0) << undoB.output;
    EXPECT_EQ(undoB.output.rfind("Undid " + b.stem().string(), 0), 0u) << undoB.output;
    EXPECT_EQ(Digests(Snapshot()), Digests(afterA));
    const auto undoA = Undo(a);
    EXPECT_EQ(undoA.output.rfind("Undid " + a.stem().string(), 0), 0u) << undoA.output;
    EXPECT_EQ(Digests(Snapshot()), Digests(pristine_));
    EXPECT_FALSE(fs::exists(Journal()));
  }
}

TEST_F(UndoEndToEnd, UndoRefusesAfterAForeignChange) {
  const fs::path exe = MakeNamed(First(), "FirstPatch");
  ASSERT_EQ(RunExe(exe).exitCode, 0);
  // Something else rewrites a byte the patch wrote.
  auto changed = Snapshot();
  // The pristine offset still holds after the patch, because entry 2/5 is uncompressed and was
  // overwritten in place. Byte 7 lies within its 300 bytes, and flipping a bit is sure to change
  // it.
  changed.files[2][Record(pristine_, 2, 5).offset + 7] ^= 1;
  authoring::WriteFile(authoring::PartPath(dir_.path(), 2), changed.files[2]);
  const Bytes journal = authoring::ReadFile(Journal());

  const auto undo = Undo(exe);
  EXPECT_EQ(undo.exitCode, 3);
  EXPECT_EQ(undo.output.rfind("Can't undo FirstPatch", 0), 0u) << undo.output;
  EXPECT_THAT(undo.output, testing::HasSubstr("changed since")) << undo.output;
  // One changed byte in one entry stops the whole undo: the other three entries aren't restored
  // either, and the journal stays as it was.
  EXPECT_EQ(Snapshot(), changed);
  EXPECT_EQ(authoring::ReadFile(Journal()), journal);
}

TEST_F(UndoEndToEnd, ARunThatIsCutShortIsRolledBackByTheNext) {
  const fs::path exe = MakeNamed(First(), "FirstPatch");
  ASSERT_EQ(RunExe(exe).exitCode, 0);
  const auto patched = Snapshot();
  // The state a run leaves when it is stopped after its last write, before
  // it writes its record's end (after-hash and end check, bytes 104 to 144).
  Bytes journal = authoring::ReadFile(Journal());
  // The first record starts at byte 16, behind the file's header, so its state word is at byte 80.
  // Both edits are needed: a record marked OPEN whose end is still intact counts as finished, and
  // the next run would not roll it back.
  std::copy_n("OPEN", 4, journal.begin() + 16 + 64);  // the state, after the seal
  // Clears 40 bytes, 120 to 159 of the file.
  std::fill(journal.begin() + 16 + 104, journal.begin() + 16 + 144, 0);
  authoring::WriteFile(Journal(), journal);

  const auto rerun = RunExe(exe);
  EXPECT_EQ(rerun.output.rfind("Restored the archive after an interrupted run\n", 0), 0u)
      << rerun.output;
  EXPECT_THAT(rerun.output, testing::HasSubstr(kSuccess));
  EXPECT_EQ(rerun.exitCode, 0);
  EXPECT_EQ(Snapshot(), patched) << "rolled back, then applied again";
  // Reaching the pristine state shows that the rerun recorded the archive after the rollback, not
  // the patched bytes it found at its start.
  ASSERT_EQ(Undo(exe).exitCode, 0);
  EXPECT_EQ(Snapshot(), pristine_);
}

TEST_F(UndoEndToEnd, DamagedUndoDataStopsEveryWrite) {
  const fs::path exe = MakeNamed(First(), "FirstPatch");
  ASSERT_EQ(RunExe(exe).exitCode, 0);
  const auto patched = Snapshot();
  Bytes journal = authoring::ReadFile(Journal());
  // Byte 184 of the record, past the 144 bytes that end with its end check, so the damage is in
  // the record's body.
  journal[200] ^= 0x20;  // inside the finished record
  authoring::WriteFile(Journal(), journal);

  // The order doesn't matter: neither action repairs or removes the damaged journal, so both meet
  // the same file.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--undo"}}) {
    SCOPED_TRACE(args.empty() ? "patch run" : "--undo");
    const auto r = RunWith(exe, args, dir_.path());
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.output.rfind("Damaged undo data in LINKDATA.undo", 0), 0u) << r.output;
    // A patch run checks the journal before its first record, so no record line may appear.
    EXPECT_THAT(r.output, testing::Not(testing::HasSubstr("Processing")));
    EXPECT_EQ(Snapshot(), patched);
    EXPECT_EQ(authoring::ReadFile(Journal()), journal);
  }
}

TEST_F(UndoEndToEnd, AnUndoFileThatCannotBeOpenedStopsTheRun) {
  const fs::path exe = MakeNamed(First(), "FirstPatch");
  // A folder can't be opened as a file whatever rights the test runs with, unlike a file with its
  // permissions taken away.
  fs::create_directory(Journal());  // a folder where the file should be
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--undo"}}) {
    SCOPED_TRACE(args.empty() ? "patch run" : "--undo");
    const auto r = RunWith(exe, args, dir_.path());
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.output, std::string("Can't open LINKDATA.undo\n") + kPrompt);
    EXPECT_EQ(Snapshot(), pristine_);
  }
}

TEST_F(UndoEndToEnd, CommandLine) {
  const fs::path exe = MakeNamed(First(), "FirstPatch");
  testing_support::TempDir elsewhere;
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string starts;  // how the output begins
  };
  // Help and version requests exit with 0. An unknown option, a lone dash, a folder that doesn't
  // exist and a repeated option exit with 1, and their output begins with the executable's own
  // name.
  const Case cases[] = {
      {{"--help"}, 0, "Patches a game's data archive"},
      {{"-h"}, 0, "Patches a game's data archive"},
      {{"/?"}, 0, "Patches a game's data archive"},
      {{"--version"}, 0, "Patcher "},
      {{"--dry-run"}, 1, "FirstPatch"},
      {{"-"}, 1, "FirstPatch"},
      {{(dir_.path() / "missing").string()}, 1, "FirstPatch"},
      {{"--undo", "--undo"}, 1, "FirstPatch"},
  };
  for (const Case& c : cases) {
    // Every case needs at least one argument, as the first one names it.
    SCOPED_TRACE(c.args[0]);
    // From the game folder: nothing may be opened or written there.
    const auto r = RunWith(exe, c.args, dir_.path(), "");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_EQ(r.output.rfind(c.starts, 0), 0u) << r.output;
    EXPECT_EQ(Snapshot(), pristine_);
    EXPECT_FALSE(fs::exists(Journal()));
    if (c.exitCode == 1) {
      EXPECT_THAT(r.output, testing::HasSubstr("Usage: ")) << r.output;
    }
  }
  // Run from an empty folder, so the record count and edition can come only from the payload in
  // the executable.
  const auto help = RunWith(exe, {"--help"}, elsewhere.path(), "");
  EXPECT_THAT(help.output, testing::HasSubstr("4 records for edition code 1")) << help.output;
  EXPECT_THAT(help.output, testing::HasSubstr("--undo"));

  // A folder given on the command line is patched, and undone, there.
  const auto run = RunWith(exe, {dir_.path().string()}, elsewhere.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, testing::HasSubstr(kSuccess));
  // Without this, a run that patched nothing would let the comparison after the undo pass.
  EXPECT_NE(Snapshot(), pristine_);
  // The journal was written to the folder that was patched, not to the current one, so undo has to
  // be given the same folder.
  const auto undo = RunWith(exe, {"--undo", dir_.path().string()}, elsewhere.path());
  EXPECT_EQ(undo.exitCode, 0) << undo.output;
  EXPECT_EQ(Snapshot(), pristine_);
}

}  // namespace

// A part held open without a lock by another program (a game under a
// compatibility layer): the run and the undo are refused as for a locked
// part, with nothing written, naming the program.
TEST_F(UndoEndToEnd, APartHeldOpenWithoutALockIsRefusedNamingItsProgram) {
  if (!testing_support::PatcherLauncher().empty())
    GTEST_SKIP() << "the system's sharing modes refuse such opens already";
  const fs::path exe = MakeNamed(First(), "FirstPatch");
  ASSERT_THAT(RunExe(exe).output, testing::HasSubstr(kSuccess));
  const ArchiveSnapshot patched = Snapshot();
  const Bytes journal = authoring::ReadFile(Journal());
  {
    const auto holder = testing_support::FileHolder::HoldWithoutLock(
        authoring::PartPath(dir_.path(), 1), "game.exe");
    const std::string named = "LINKDATA1.BIN is open in game.exe (PID " +
                              std::to_string(holder->Pid()) + "); close the game";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--undo"}}) {
      SCOPED_TRACE(args.empty() ? "run" : "undo");
      const auto run = RunWith(exe, args, dir_.path());
      EXPECT_EQ(run.output, "Can't open LINKDATA1.BIN\n" + std::string(kPrompt));
      EXPECT_EQ(run.exitCode, 3);
      EXPECT_THAT(run.errors, testing::HasSubstr(named));
      EXPECT_EQ(Snapshot(), patched);
      EXPECT_EQ(authoring::ReadFile(Journal()), journal);
    }
  }
  const auto undo = Undo(exe);
  EXPECT_EQ(undo.exitCode, 0) << undo.output;
  EXPECT_EQ(Snapshot(), pristine_);
}
