// An undo journal the patcher cannot own, or a folder where it could not
// take every journal step, stops every operation before it writes: the
// run, its recovery, --undo, archive-tool undo and --check, each with the
// journal's message, the archive as it was and nothing made elsewhere.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "hash/sha256.h"
#include "testing/subprocess.h"
#include "tests/app/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;
using authoring::Payload;
using authoring::PatternBytes;
using testing::HasSubstr;
using testing::Not;

constexpr char kCantOpen[] = "Can't open LINKDATA.undo\n";

// Every name under `dir` (links not followed) with its kind and bytes.
std::map<std::string, std::string> Listing(const fs::path& dir) {
  std::map<std::string, std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const fs::path rel = fs::relative(e.path(), dir);
    if (e.is_symlink()) {
      names[rel.string()] = "link to " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      const Bytes b = authoring::ReadFile(e.path());
      names[rel.string()] = std::string(b.begin(), b.end());
    } else {
      names[rel.string()] = "folder";
    }
  }
  return names;
}

class JournalRefusalEndToEnd : public e2e::PatcherRun {
 protected:
  JournalRefusalEndToEnd() { checkFirst_ = false; }

  void SetUp() override {
    Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
    inst.parts[0][3] = EntrySpec::Compressed(PatternBytes(700, 1), 256);
    inst.parts[2][5] = EntrySpec::Uncompressed(PatternBytes(300, 2));
    Install(inst);
  }

  fs::path Journal() const { return dir_.path() / "LINKDATA.undo"; }
  fs::path MakeExe(const Payload& payload, const std::string& name) {
    const fs::path exe = exeDir_.path() / name;
    authoring::WritePatchExecutable(Patcher(), payload, exe);
    return exe;
  }
  static Payload Patch(uint8_t seed) {
    Payload p;
    p.records = {{0, 3, PATCH_TYPE_DATA, PatternBytes(700, seed)},
                 {2, 5, PATCH_TYPE_DATA, PatternBytes(300, seed + 1)}};
    return p;
  }

  std::vector<Sha256Digest> Digests() const {
    std::vector<Sha256Digest> d;
    for (const Bytes& f : Snapshot().files) d.push_back(Sha256Of(f.data(), f.size()));
    return d;
  }

  struct Ran {
    std::string out, err;
    int status = -1;
  };
  // Runs `argv` in the game folder, behind `launcher`.
  Ran Start(std::vector<std::string> argv, const std::vector<std::string>& launcher,
            const std::string& input) const {
    testing_support::SubprocessOptions options;
    options.cwd = dir_.path();
    options.launcher = launcher;
    options.in = testing_support::Redirect::Pipe();
    options.out = testing_support::Redirect::Pipe();
    options.err = testing_support::Redirect::Pipe();
    testing_support::RunOptions run;
    run.input = input;
    const auto r = testing_support::Run(argv, options, run);
    return {r.out, r.err, r.status.code};
  }
  std::vector<std::string> PatcherArgv(const fs::path& exe, const char* option) const {
    std::vector<std::string> argv = testing_support::PatcherLauncher();
    argv.push_back(fs::absolute(exe).string());
    if (option != nullptr) argv.push_back(option);
    return argv;
  }
};

TEST_F(JournalRefusalEndToEnd, EveryOperationRefusesAJournalItCannotOwn) {
  // Symbolic links and folder modes as POSIX has them, and a native tool:
  // under a Windows loader they would test its mapping of them instead.
  if (!testing_support::PatcherLauncher().empty())
    GTEST_SKIP() << "POSIX links and folder modes; not run against a Windows program";
  const fs::path first = MakeExe(Patch(10), "first");
  const fs::path second = MakeExe(Patch(20), "second");
  testing_support::TempDir outside;
  fs::create_directory(outside.path() / "kept");
  const std::vector<std::string> asPlayer = testing_support::WithoutSuperuserFileRights();

  struct Case {
    const char* name;
    // Leaves the folder as the case needs it, after one finished run.
    std::function<void()> arrange;
    bool asPlayer = false;  // run without the superuser's file rights
  };
  const Case cases[] = {
      {"a dangling link",
       [&] {
         fs::remove(Journal());
         fs::create_symlink(outside.path() / "kept" / "LINKDATA.undo", Journal());
       }},
      {"a link to a file outside the folder",
       [&] {
         fs::rename(Journal(), outside.path() / "kept" / "journal");
         fs::create_symlink(outside.path() / "kept" / "journal", Journal());
       }},
      {"a folder",
       [&] {
         fs::remove(Journal());
         fs::create_directory(Journal());
       }},
      // Files writable, names fixed: the journal could be written but not
      // removed once undone, and not created anew.
      {"a folder of mode 555 with a finished run",
       [&] { fs::permissions(dir_.path(), fs::perms(0555)); }, true},
      {"a folder of mode 555 with an interrupted run",
       [&] {
         Bytes journal = authoring::ReadFile(Journal());
         std::copy_n("OPEN", 4, journal.begin() + 16 + 64);  // the state, after the seal
         authoring::WriteFile(Journal(), journal);
         fs::permissions(dir_.path(), fs::perms(0555));
       },
       true},
      {"a folder of mode 555 without a journal",
       [&] {
         fs::remove(Journal());
         fs::permissions(dir_.path(), fs::perms(0555));
       },
       true},
      // Names may change, but the folder cannot be opened to flush them.
      {"a folder of mode 333", [&] { fs::permissions(dir_.path(), fs::perms(0333)); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::remove_all(Journal());
    for (const auto& e : fs::directory_iterator(outside.path() / "kept")) fs::remove(e.path());
    layout_.Write(dir_.path());
    ASSERT_EQ(testing_support::RunPatchIn(dir_.path(), first, "\n").exitCode, 0);
    c.arrange();
    const auto digests = Digests();
    const auto inside = Listing(dir_.path());
    const auto elsewhere = Listing(outside.path());
    const std::vector<std::string> launcher = c.asPlayer ? asPlayer : std::vector<std::string>{};
    const bool noJournal = !fs::exists(fs::symlink_status(Journal()));

    const Ran run = Start(PatcherArgv(second, nullptr), launcher, "\n");
    EXPECT_EQ(run.out, std::string(kCantOpen) + e2e::kPrompt);
    EXPECT_EQ(run.status, e2e::kExitRefused);

    const Ran check = Start(PatcherArgv(second, "--check"), launcher, "");
    EXPECT_EQ(CheckedLines(check.out), kCantOpen) << check.out;
    EXPECT_EQ(check.status, e2e::kExitRefused);

    // With no journal there is nothing to undo: no journal step to take.
    const std::string undoLine = noJournal ? "Nothing to undo\n" : kCantOpen;
    const Ran undo = Start(PatcherArgv(first, "--undo"), launcher, "\n");
    EXPECT_EQ(undo.out, undoLine + e2e::kPrompt);
    EXPECT_EQ(undo.status, noJournal ? 1 : e2e::kExitRefused);  // 1: nothing to do

    // The reason is what the refused call met, never a guess made by
    // opening the name again (which follows a link, and found the file
    // behind it openable: "a moment ago", "another program").
    for (const Ran* ran : {&run, &undo}) {
      if (ran == &undo && noJournal) continue;
      EXPECT_THAT(ran->err, HasSubstr("LINKDATA.undo: "));
      EXPECT_THAT(ran->err, Not(HasSubstr("a moment ago")));
      EXPECT_THAT(ran->err, Not(HasSubstr("another program")));
    }

    std::vector<std::string> tool = {ARCHIVE_TOOL_EXE, "undo", dir_.path().string()};
    const Ran toolUndo = Start(tool, launcher, "");
    if (noJournal) {
      EXPECT_EQ(toolUndo.out, undoLine);
    } else {
      EXPECT_THAT(toolUndo.err, HasSubstr("Can't open " + Journal().string() + "\n"));
      EXPECT_EQ(toolUndo.status, 2);
    }

    EXPECT_EQ(Digests(), digests);
    EXPECT_EQ(Listing(dir_.path()), inside);
    EXPECT_EQ(Listing(outside.path()), elsewhere);
  }
  fs::permissions(dir_.path(), fs::perms(0755));
}

}  // namespace
