// archive-tool replace on an author's working copy: each way an entry
// takes a file, the refusals that write nothing, and the round trip
// through extract --all, an edit, replace --from-dump, a two-folder build
// and a patch run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive/motion_locator.h"
#include "tests/support/archive_snapshot.h"
#include "tests/support/patcher_process.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool_runner.h"
#include "tools/authoring/installation.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;
using authoring::PatternBytes;
using testing_support::ArchiveSnapshot;
using testing_support::TempDir;
using tools_testing::RunTool;
using ::testing::HasSubstr;

// Part 0 entry 12 plain, part 1 entry 7 compressed, part 2 entry 5 a
// motion entry, part 3 entry 4 on entry 3's stored bytes.
Installation Working() {
  Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
  // 3000 decoded bytes. The replace cases below rely on this length: a 3000-byte file is the same
  // length, 20 bytes or 500 bytes are a shrunk one.
  inst.parts[1][7] = EntrySpec::Compressed(PatternBytes(3000, 1), 1024);
  inst.parts[2][5] = EntrySpec::Motion(PatternBytes(kMotionRegionSize, 2), 3);
  // The whole spec is copied first, so that entry 4 has entry 3's length and contents; sharing the
  // offset alone would not make the two agree.
  inst.parts[3][4] = inst.parts[3][3];
  // IndexRecords is one flat list over all parts, so part 3 begins after the entries of parts 0, 1
  // and 2. Entry 3 of part 3 is then record first + 3.
  uint32_t first = 0;
  for (unsigned p = 0; p < 3; ++p) first += static_cast<uint32_t>(inst.parts[p].size());
  inst.parts[3][4].offsetOverride = inst.IndexRecords()[first + 3].offset;
  return inst;
}

// Reads an entry through the built archive-tool, so that the tests judge what a user of the tool
// would get. The output goes to a folder of its own, which keeps the game folder unchanged, and is
// read into memory before that folder goes away.
Bytes Extracted(const fs::path& game, unsigned part, uint32_t index, bool motion = false) {
  TempDir out;
  std::vector<std::string> args{"extract", game.string(), std::to_string(part),
                                std::to_string(index), (out.path() / "e.bin").string()};
  if (motion) args.push_back("--motion");
  const auto r = RunTool("archive-tool", args);
  // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. On
  // failure the caller gets empty bytes, and the test is already marked as failed.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.exitCode == 0 ? authoring::ReadFile(out.path() / "e.bin") : Bytes();
}

TEST(ReplaceCommand, EachWayAnEntryTakesAFile) {
  // The field how is the phrase the tool must print for the way it chose; motion adds --motion to
  // both the replace and the extraction that reads the entry back.
  struct Case {
    const char* name;
    unsigned part;
    uint32_t index;
    Bytes file;
    bool motion;
    std::string how;
  };
  // The length decides the way taken. Entry 12 of part 0 holds 16 plain bytes, so 16 new ones are
  // written in place and 300 are appended. Phrases that end in "offset " stop before the number,
  // so the cases don't depend on where the bytes land.
  const Case cases[] = {
      {"plain, same length", 0, 12, PatternBytes(16, 10), false, "written in place"},
      {"plain, grown", 0, 12, PatternBytes(300, 11), false, "appended at offset "},
      {"compressed, same length", 1, 7, PatternBytes(3000, 12), false, "expanded to offset "},
      {"compressed, shrunk", 1, 7, PatternBytes(20, 13), false, "appended at offset "},
      {"motion region", 2, 5, PatternBytes(kMotionRegionSize, 14), true, "written in place"},
      {"on shared stored bytes", 3, 4, PatternBytes(16, 15), false,
       "moved off shared stored bytes"},
  };
  const Installation inst = Working();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh folder. With a shared one, earlier replacements would add to
    // the count of differing entries and could change which way the next one is stored.
    TempDir work;
    inst.Write(work.path());
    // replace edits the folder itself, so its earlier state is kept here and put into another
    // folder later for diff to compare with.
    const ArchiveSnapshot before = ArchiveSnapshot::Take(work.path());
    // Entry 3 of part 3 is the partner whose stored bytes entry 4 shares. Writing entry 4 in place
    // would change this one too, so it is read before the replacement and again after it.
    const Bytes other = Extracted(work.path(), 3, 3);
    const fs::path file = work.path() / "new.bin";
    authoring::WriteFile(file, c.file);
    std::vector<std::string> args{"replace", work.path().string(), std::to_string(c.part),
                                  std::to_string(c.index), file.string()};
    if (c.motion) args.push_back("--motion");
    const auto r = RunTool("archive-tool", args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.how));
    EXPECT_THAT(r.out, HasSubstr("1 of 1 entry replaced.\n"));
    EXPECT_EQ(Extracted(work.path(), c.part, c.index, c.motion), c.file);
    // Nothing else reads differently, the entry on shared bytes' partner included.
    EXPECT_EQ(Extracted(work.path(), 3, 3), other);
    // The diff covers the whole folder, while the extractions above look at two entries. Exactly
    // one entry may read differently, also in the case where bytes are shared.
    TempDir copy;
    before.Put(copy.path());
    const auto diff = RunTool("archive-tool", {"diff", copy.path().string(), work.path().string()});
    EXPECT_THAT(diff.out, HasSubstr("1 of 40714 entries read differently."));
    EXPECT_EQ(RunTool("archive-tool", {"verify", work.path().string()}).exitCode, 0);
  }
}

TEST(ReplaceCommand, RefusesAndWritesNothing) {
  // Only the last case sets journal; the others keep its default of false.
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after DIR; FILE stands for the file
    Bytes file;
    std::string message;
    bool journal = false;
  };
  // Each case breaks one rule and is matched by its own message, so a refusal for another reason
  // fails the test. The motion case gives 100 bytes where the region takes 33792 (0x8400), and
  // entry 5000 lies past the end of part 0.
  const std::vector<Case> cases = {
      {"another length at a part start",
       {"1", "0", "FILE"},
       PatternBytes(30, 1),
       "the first entry of a part is never moved"},
      {"an empty file", {"0", "12", "FILE"}, {}, "cannot be made empty"},
      {"a motion region of another length",
       {"2", "5", "FILE", "--motion"},
       PatternBytes(100, 1),
       "has a motion region of 33792 bytes; the file has 100"},
      {"no motion region",
       {"0", "12", "FILE", "--motion"},
       PatternBytes(kMotionRegionSize, 1),
       "has no motion region"},
      {"no such entry", {"0", "5000", "FILE"}, PatternBytes(16, 1), "has no entry 5000"},
      {"patches installed",
       {"0", "12", "FILE"},
       PatternBytes(16, 1),
       "this folder has patches installed: work on a copy of the game's files",
       true},
  };
  const Installation inst = Working();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    inst.Write(work.path());
    // The presence of LINKDATA.undo is what marks the folder as patched; the three bytes in it are
    // only filler.
    if (c.journal) authoring::WriteFile(work.path() / "LINKDATA.undo", {1, 2, 3});
    // Taken after the folder is fully set up and before the tool runs, so any difference found
    // later comes from the tool.
    const ArchiveSnapshot before = ArchiveSnapshot::Take(work.path());
    const fs::path file = work.path() / "new.bin";
    authoring::WriteFile(file, c.file);
    std::vector<std::string> args{"replace", work.path().string()};
    // The path of the file is known only once this case's temporary folder exists, so the table
    // holds the word FILE and it is swapped in here. Other arguments pass through unchanged.
    for (const std::string& a : c.args) args.push_back(a == "FILE" ? file.string() : a);
    const auto r = RunTool("archive-tool", args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(ArchiveSnapshot::Take(work.path()), before);
  }
}

// The author's route: extract everything, edit three entries (one grown,
// one shrunk), put them back, build from the two folders, apply, compare.
TEST(ReplaceCommand, DumpEditReplaceBuildApply) {
  TempDir work;
  const fs::path original = work.path() / "original";
  const fs::path modified = work.path() / "modified";
  const fs::path game = work.path() / "game";
  const fs::path dump = work.path() / "dump";
  const Installation inst = Working();
  // Three equal folders: original and modified are the two sides of the build, and game is the one
  // the patch is run on. replace touches modified alone, so original still shows the state before
  // the edits.
  for (const fs::path& dir : {original, modified, game}) {
    fs::create_directories(dir);
    inst.Write(dir);
  }
  auto r = RunTool("archive-tool", {"extract", "--all", modified.string(), dump.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The dump keeps one folder for each part and names files by the index in five digits, so entry
  // 12 of part 0 is part0/00012.bin. It grows from 16 bytes to 200, and entry 7 of part 1 shrinks
  // from 3000 to 500.
  authoring::WriteFile(dump / "part0" / "00012.bin", PatternBytes(200, 20));
  authoring::WriteFile(dump / "part1" / "00007.bin", PatternBytes(500, 21));
  Bytes motion = authoring::ReadFile(dump / "part2" / "00005.bin");
  // One flipped bit changes the motion entry and keeps its length, so the dump holds a grown, a
  // shrunk and a same-length edit.
  motion[100] ^= 0x40;
  authoring::WriteFile(dump / "part2" / "00005.bin", motion);
  r = RunTool("archive-tool", {"replace", modified.string(), "--from-dump", dump.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The dump has a file for unchanged entries too, but only those that differ from the folder may
  // count as replaced.
  EXPECT_THAT(r.out, HasSubstr("3 of 40714 entries replaced.\n"));

  // The patch built on a patcher is itself a program, so it takes the patcher's extension, for
  // example .exe on Windows. Where programs have no extension, this adds nothing.
  const fs::path patch =
      work.path() / ("Patch" + testing_support::PatcherUnderTest().extension().string());
  r = RunTool("patch-builder",
              {"build", "--patcher", testing_support::PatcherUnderTest().string(), "--from",
               original.string(), "--to", modified.string(), "--output", patch.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Compared 40714 entries: 3 changed.\n"));
  const auto run = testing_support::RunPatchIn(game, patch);
  EXPECT_THAT(run.output, HasSubstr("Success!\n")) << run.output;
  r = RunTool("archive-tool", {"diff", game.string(), modified.string()});
  // The patch reached game by another route than the edits reached modified, and both must end
  // with the same readable entries.
  EXPECT_EQ(r.out, "0 of 40714 entries read differently.\n");
}

}  // namespace
