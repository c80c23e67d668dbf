// archive-tool on generated installations, run as a patch author runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/patch_format.h"
#include "platform/file.h"
#include "tests/support/archive_snapshot.h"
#include "tests/support/patcher_process.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;
using testing_support::ArchiveSnapshot;
using testing_support::TempDir;
using tools_testing::RunTool;

// The reference layout with 16-byte entries, and some entries of each kind.
class ArchiveToolTest : public ::testing::Test {
 protected:
  // The counts add up to 40714 entries, a total several tests expect literally. inst_ is declared
  // before decoded_ and region_, so they may be used in this body, when all members exist, but not
  // in the initialiser of inst_.
  ArchiveToolTest() : inst_(Installation::WithCounts(authoring::kReferenceCounts)) {
    inst_.parts[1][5] =
        EntrySpec::Compressed(decoded_, 0x800, authoring::BlockPolicy::kAllCompressed);
    inst_.parts[2][3] = EntrySpec::Motion(region_, 4, authoring::PatternBytes(40, 8));
    // A motion entry wrapped in compression: extracting its region with --motion has to decode the
    // entry first and then find the region inside the result.
    inst_.parts[2][4] = EntrySpec::Compressed(EntrySpec::Motion(region_, 3).stored, 0x4000);
  }
  // Breaks one compressed block of part 1 entry 5 (inside its zlib stream).
  void DamageCompressedEntry() { inst_.parts[1][5].stored[128 + 20] ^= 0xFF; }
  // Writes inst_ as it stands at the time of the call, so changes to entries must come before it.
  // Each call writes to the same folder, so a second call replaces the first installation instead
  // of making another one.
  fs::path Game() {
    const fs::path game = dir_.path() / "game";
    fs::create_directories(game);
    inst_.Write(game);
    return game;
  }
  // Outputs sit beside the game folder, not in it, so a test can count the items in the temporary
  // folder to notice stray files.
  fs::path Out(const std::string& name) { return dir_.path() / name; }

  TempDir dir_;
  Installation inst_;
  const Bytes decoded_ = authoring::PatternBytes(5000, 77);
  const Bytes region_ = authoring::PatternBytes(0x8400, 9);
};

TEST_F(ArchiveToolTest, ListsARangeOfEntries) {
  const fs::path game = Game();
  const auto r = RunTool("archive-tool", {"list", game.string(), "--part", "1", "--from", "4",
                                          "--to", "6"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The compressed size depends on what the compressor produces, so it is read from the entry
  // instead of being written into the expected text.
  const size_t stored = inst_.parts[1][5].stored.size();
  char expected[512];
  // Entries 0 to 4 take 16 bytes each, which puts entry 4 at 64 and entry 5 at 80. Entry 6 starts
  // at the next multiple of 16 after entry 5: with 1000 stored bytes, entry 5 would end at 1080
  // and entry 6 would start at 1088. Both ends of the range are listed.
  std::snprintf(expected, sizeof expected,
                "PART  INDEX       OFFSET       SIZE     STORED  COMPRESSED\n"
                "   1      4           64         16         16  no\n"
                "   1      5           80       5000 %10zu  yes\n"
                "   1      6 %12zu         16         16  no\n",
                stored, (80 + stored + 15) / 16 * 16);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
}

TEST_F(ArchiveToolTest, ListsEveryPartWithoutOptionsAndClampsTheRange) {
  const fs::path game = Game();
  const auto all = RunTool("archive-tool", {"list", game.string()});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  // One header line plus one line for each entry of the four parts.
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 1 + 40714);
  const auto tail = RunTool("archive-tool", {"list", game.string(), "--part", "0", "--from",
                                             "540", "--to", "9999"});
  // Part 0 has 541 entries, so 540 is its last index. The range 540 to 9999 shrinks to that one
  // entry, which with the header makes two lines.
  EXPECT_EQ(std::count(tail.out.begin(), tail.out.end(), '\n'), 2) << tail.out;
}

TEST_F(ArchiveToolTest, ExtractsDecodedBytesAndMotionRegions) {
  const fs::path game = Game();
  struct Case {
    // Part and index first, then any options. The loop puts the output path between them, since
    // the command line wants DIR PART INDEX OUT before the flags here.
    std::vector<std::string> where;
    Bytes expected;
    std::string output = "x.bin";
  };
  const Case cases[] = {
      {{"0", "12"}, inst_.parts[0][12].stored},
      {{"1", "5"}, decoded_},
      {{"2", "3"}, inst_.parts[2][3].stored},
      {{"2", "3", "--motion"}, region_},
      {{"2", "4", "--motion"}, region_},
      // A name that is not UTF-8 is written as given, byte for byte.
      {{"0", "12"}, inst_.parts[0][12].stored, "x\xe9.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where[0] + "-" + c.where[1] + (c.where.size() > 2 ? " --motion" : "") + " " +
                 c.output);
    std::vector<std::string> args{"extract", game.string(), c.where[0], c.where[1],
                                  Out(c.output).string()};
    args.insert(args.end(), c.where.begin() + 2, c.where.end());
    const auto r = RunTool("archive-tool", args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(authoring::ReadFile(Out(c.output)), c.expected);
    fs::remove(Out(c.output));
    // With the output removed, the game folder must be the one item left, so a leftover temporary
    // file would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
        << "nothing is written but the named file";
  }
  // "-" writes to standard output.
  const auto r = RunTool("archive-tool", {"extract", game.string(), "1", "5", "-"});
  // Built from iterators because decoded data may hold zero bytes, which would cut short a string
  // made from a plain character pointer.
  EXPECT_EQ(r.out, std::string(decoded_.begin(), decoded_.end()));
}

TEST_F(ArchiveToolTest, ExtractErrorsWriteNothing) {
  // Must run before Game(), which writes the entry to disk; damage done later would stay in memory
  // and entry 5 would still decode.
  DamageCompressedEntry();
  const fs::path game = Game();
  const fs::path out = Out("x.bin");
  const std::string g = game.string();
  const std::string o = out.string();
  const std::string noFolder = (dir_.path() / "none" / "x.bin").string();
  // Kept in a named variable because the table below stores just a pointer to its characters,
  // which must stay valid until the loop ends.
  const std::string noFolderMessage = "cannot create " + noFolder + ": No such file or directory";
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{g, "0", "541", o}, "entry 541 is beyond LINKDATA0.BIN, which has 541 entries"},
      {{g, "4", "0", o}, "part 4 is not 0, 1, 2 or 3"},
      {{g, "1", "5", o}, "entry 5 of LINKDATA1.BIN does not decode"},
      {{g, "0", "1", o, "--motion"}, "entry 1 of LINKDATA0.BIN has no motion region"},
      {{(dir_.path() / "nowhere").string(), "0", "1", o}, "nowhere is not a folder"},
      {{g, "0", o}, "missing arguments: expected DIR PART INDEX OUT"},
      // The system's reason, for the name given rather than a temporary one.
      {{g, "0", "12", noFolder}, noFolderMessage.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args{"extract"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunTool("archive-tool", args);
    // Exit code 2 means the command could not be carried out. Code 1 is kept for a completed run
    // with a negative answer, such as failed entries in verify, differences in diff or nothing to
    // undo.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, testing::HasSubstr(c.message)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(out));
  }
  // Nor does an error replace a file that is already there.
  authoring::WriteFile(out, {1, 2, 3});
  // Entry 5 of part 1 is the damaged one, so the failure comes from decoding, after the arguments
  // have been accepted.
  EXPECT_EQ(RunTool("archive-tool", {"extract", game.string(), "1", "5", out.string()}).exitCode,
            2);
  EXPECT_EQ(authoring::ReadFile(out), (Bytes{1, 2, 3}));
  // The two items are the game folder and the x.bin written just above.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2)
      << "no temporary file is left behind";
}

TEST_F(ArchiveToolTest, ExtractRefusesAnOutputThatIsAnArchiveFile) {
  const fs::path game = Game();
  const auto before = ArchiveSnapshot::Take(game);
  // A hard link shares the file but has an unrelated path, so comparing path names, even resolved
  // ones, would not reveal it. The symbolic link covers the case where resolving the path is
  // enough.
  fs::create_hard_link(game / "LINKDATA2.BIN", Out("hard.bin"));
  fs::create_symlink(game / "LINKDATA.idx", Out("soft.idx"));
  struct Case {
    std::string out;
    const char* archiveFile;
  };
  const Case cases[] = {
      {(game / "LINKDATA0.BIN").string(), "LINKDATA0.BIN"},
      {(game / "LINKDATA1.BIN").string(), "LINKDATA1.BIN"},
      {(game / "LINKDATA2.BIN").string(), "LINKDATA2.BIN"},
      {(game / "LINKDATA3.BIN").string(), "LINKDATA3.BIN"},
      {(game / "LINKDATA.idx").string(), "LINKDATA.idx"},
      {(game / "." / ".." / "game" / "LINKDATA3.BIN").string(), "LINKDATA3.BIN"},
      {Out("hard.bin").string(), "LINKDATA2.BIN"},
      {Out("soft.idx").string(), "LINKDATA.idx"},
  };
  for (const Case& c : cases) {
    // Entry 3 of part 2 can be extracted both whole and as a motion region, so the refusal can be
    // put down to the output path and not to the entry.
    for (const char* flag : {"", "--motion"}) {
      SCOPED_TRACE(c.out + " " + flag);
      std::vector<std::string> args{"extract", game.string(), "2", "3", c.out};
      // The empty string stands for no flag; passing it on would add an empty argument to the
      // command line.
      if (*flag != '\0') args.push_back(flag);
      const auto r = RunTool("archive-tool", args);
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_THAT(r.err, testing::HasSubstr("the output " + c.out + " is the archive file " +
                                            (game / c.archiveFile).string()))
          << r.err;
      EXPECT_EQ(ArchiveSnapshot::Take(game), before);
    }
  }
  // The links themselves must survive too. Replacing an output by renaming a new file over it
  // would leave the archive contents intact but turn soft.idx into a regular file and drop the
  // hard link count to 1.
  EXPECT_TRUE(fs::is_symlink(Out("soft.idx")));
  EXPECT_EQ(fs::hard_link_count(game / "LINKDATA2.BIN"), 2u);
  // Four part files and the index.
  EXPECT_EQ(std::distance(fs::directory_iterator(game), fs::directory_iterator()), 5)
      << "nothing is created in the game folder";
}

TEST_F(ArchiveToolTest, TellsTheEditionFromTheEntryCounts) {
  struct Case {
    uint32_t counts[4];
    int exitCode;
    const char* message;
  };
  // All four rows add up to 40714 entries, so the total cannot tell them apart; the count of each
  // part has to be compared. The last row differs from the reference by a single entry moved from
  // part 3 to part 2.
  const Case cases[] = {
      {{541, 14691, 443, 25039}, 0, "Matches the reference layout"},
      {{541, 14690, 444, 25039}, 0, "Matches the edition 2 layout (edition code 2)"},
      {{540, 14396, 749, 25029}, 0, "Matches the edition 4 layout (edition code 4)"},
      {{541, 14691, 444, 25038}, 1, "Matches no edition layout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir game;
    Installation::WithCounts(c.counts).Write(game.path());
    const auto r = RunTool("archive-tool", {"edition", game.path().string()});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr(c.message)) << r.out;
  }
}

TEST_F(ArchiveToolTest, VerifyReportsEachEntryThatFailsToDecode) {
  const fs::path clean = Game();
  auto r = RunTool("archive-tool", {"verify", clean.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The two compressed entries are part 1 entry 5 and part 2 entry 4, both set up by the fixture.
  EXPECT_EQ(r.out, "Checked 40714 entries, 2 of them compressed and decoded: 0 failed.\n");
  EXPECT_EQ(r.err, "") << "no progress display when standard error is not a terminal";

  DamageCompressedEntry();
  // This is the same folder as clean, now overwritten with the damaged entry, so clean no longer
  // names an intact installation from here on.
  const fs::path damaged = Game();
  r = RunTool("archive-tool", {"verify", damaged.string()});
  EXPECT_EQ(r.exitCode, 1);
  // A result of 0 from rfind with start position 0 means the output begins with this text. Offset
  // 80 is five 16-byte entries into the part.
  EXPECT_EQ(r.out.rfind("LINKDATA1.BIN entry 5: does not decode (offset 80", 0), 0u) << r.out;
  EXPECT_THAT(r.out, testing::HasSubstr(": 1 failed.")) << r.out;
}

TEST_F(ArchiveToolTest, RefusesArchiveFilesThatAreNotRegularFiles) {
  // Opening a FIFO for reading would wait for a writer forever.
  struct Case {
    const char* file;
    bool device;  // a link to /dev/zero rather than a FIFO
  } const cases[] = {
      {"LINKDATA0.BIN", false},
      {"LINKDATA2.BIN", false},
      {"LINKDATA.idx", false},
      {"LINKDATA3.BIN", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir game;
    inst_.Write(game.path());
    // The regular file has to go first, because neither mkfifo nor create_symlink replaces an
    // existing name.
    fs::remove(game.path() / c.file);
    if (c.device) {
      // Unlike a FIFO this opens at once, but reading it never reaches an end of file, so a check
      // that merely avoids blocking on open would not be enough.
      fs::create_symlink("/dev/zero", game.path() / c.file);
    } else {
      ASSERT_EQ(mkfifo((game.path() / c.file).c_str(), 0600), 0);
    }
    for (const char* command : {"verify", "list"}) {
      SCOPED_TRACE(command);
      const auto r = RunTool("archive-tool", {command, game.path().string()});
      EXPECT_EQ(r.exitCode, 2) << r.out;
      EXPECT_THAT(r.err, testing::HasSubstr(std::string(c.file) + ": not a regular file")) << r.err;
    }
  }
}

// An index that puts an entry outside its part: verify reports it and
// extract refuses it, also where offset + size wraps past 2^64.
TEST_F(ArchiveToolTest, EntriesOutsideTheirPartAreReported) {
  // Record 540 is the last one of part 0, since the index starts with that part's 541 entries. It
  // begins at 540 * 16 = 8640, so the part ends at 8656.
  const uint64_t end0 = inst_.IndexRecords()[540].offset + 16;  // part 0: 16-byte entries
  struct Case {
    const char* name;
    uint64_t offset;
  } const cases[] = {
      {"1 TiB past the end", end0 + (uint64_t{1} << 40)},
      {"across the end", end0 - 8},
      {"8 bytes short of 2^64", ~uint64_t{0} - 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy for each case keeps the override out of inst_, so exactly one entry is bad each time.
    Installation inst = inst_;
    inst.parts[0][7].offsetOverride = c.offset;
    TempDir game;
    inst.Write(game.path());
    auto r = RunTool("archive-tool", {"verify", game.path().string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind("LINKDATA0.BIN entry 7: runs past the end of the part file (offset " +
                              std::to_string(c.offset),
                          0),
              0u)
        << r.out;
    EXPECT_THAT(r.out, testing::HasSubstr(": 1 failed.")) << r.out;
    const fs::path out = Out("x.bin");
    r = RunTool("archive-tool", {"extract", game.path().string(), "0", "7", out.string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err,
                testing::HasSubstr("entry 7 of LINKDATA0.BIN runs past the end of the part file"))
        << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(ArchiveToolTest, VerifyDrawsProgressOnlyOnATerminal) {
  const fs::path game = Game();
  const auto r = tools_testing::RunToolOnTerminal("archive-tool", {"verify", game.string()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.err, testing::HasSubstr("\rVerifying LINKDATA0.BIN 0/541 (0%)")) << r.err;
  EXPECT_THAT(r.err, testing::HasSubstr("\rVerifying LINKDATA3.BIN 25039/25039 (100%)"));
  // The line is blanked out at the end.
  EXPECT_EQ(r.err.substr(r.err.size() - 1), "\r");
}

TEST_F(ArchiveToolTest, ReadsOnlyAndNeverLocksOthersOut) {
  const fs::path game = Game();
  const auto before = ArchiveSnapshot::Take(game);
  // The patcher holds the parts and the index exclusively while it runs.
  CFile index;
  // The handles stay open across the loop below, and the list, extract and verify runs need the
  // held part 1 as well as the index. Each command must therefore succeed while another process
  // has these files open exclusively.
  ASSERT_TRUE(index.Open((game / "LINKDATA.idx").wstring().c_str(),
                         CFile::modeReadWrite | CFile::shareExclusive));
  CFile part;
  ASSERT_TRUE(part.Open((game / "LINKDATA1.BIN").wstring().c_str(),
                        CFile::modeReadWrite | CFile::shareExclusive));
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"list", game.string(), "--part", "1"},
           {"extract", game.string(), "1", "5", Out("x.bin").string()},
           {"edition", game.string()},
           {"verify", game.string()}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(RunTool("archive-tool", args).exitCode, 0);
  }
  part.Close();
  index.Close();
  EXPECT_EQ(ArchiveSnapshot::Take(game), before);
}

TEST_F(ArchiveToolTest, DiffListsTheEntriesThatReadDifferently) {
  const fs::path before = Game();
  // Flipping one bit changes one byte of the 16. It happens after the first installation is on
  // disk, so just the second one carries the change.
  inst_.parts[3][100].stored[3] ^= 1;
  // A folder of its own, because calling Game() again would overwrite the installation to compare
  // with.
  const fs::path after = dir_.path() / "after";
  fs::create_directories(after);
  inst_.Write(after);
  const auto r = RunTool("archive-tool", {"diff", before.string(), after.string()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out,
            "LINKDATA3.BIN entry 100: 1 of 16 bytes differ\n"
            "1 of 40714 entries read differently.\n");
  EXPECT_EQ(RunTool("archive-tool", {"diff", before.string(), before.string()}).exitCode, 0);
}

TEST_F(ArchiveToolTest, HelpAndUsageErrors) {
  auto r = RunTool("archive-tool", {"--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.out, testing::HasSubstr("Usage: archive-tool COMMAND"));
  EXPECT_EQ(RunTool("archive-tool", {"list", "--help"}).exitCode, 0);
  // In order: no command, an unknown command, no folder, an option without its value, a part out
  // of range and an unknown option. Each must end with the same hint.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"explode"}, {"list"}, {"list", ".", "--part"}, {"list", ".", "--part", "9"},
           {"list", ".", "--colour"}}) {
    r = RunTool("archive-tool", args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, testing::HasSubstr("Try 'archive-tool --help'.")) << r.err;
  }
}

}  // namespace

namespace {

// archive-tool undo takes back what a real patch run did, as the patch's
// own --undo does, and writes nothing when it cannot.
TEST_F(ArchiveToolTest, UndoTakesBackTheNewestPatchRun) {
  const fs::path game = Game();
  const auto pristine = ArchiveSnapshot::Take(game);
  authoring::Payload payload;
  // One record for a compressed entry and one for a plain 16-byte entry, in different parts, so
  // undo has to restore both kinds and more than one file.
  payload.records = {{1, 5, PATCH_TYPE_DATA, authoring::PatternBytes(5000, 1)},
                     {0, 2, PATCH_TYPE_DATA, authoring::PatternBytes(16, 1002)}};
  const fs::path exe = testing_support::MakePatch(dir_.path(), payload);
  ASSERT_EQ(testing_support::RunPatchIn(game, exe, "\n").exitCode, 0);
  const auto patched = ArchiveSnapshot::Take(game);
  ASSERT_NE(patched, pristine);

  // A foreign change first: refused, nothing written.
  Bytes part0 = patched.files[0];
  // Byte 33 is the second byte of entry 2, one of the two entries the patch replaced, so undo
  // would overwrite somebody else's change there.
  part0[2 * 16 + 1] ^= 1;
  authoring::WriteFile(authoring::PartPath(game, 0), part0);
  auto r = RunTool("archive-tool", {"undo", game.string()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_THAT(r.err, testing::HasSubstr("the archive has been changed since")) << r.err;
  // Putting the patched bytes back makes the archive match the patch run again. The refused
  // attempt must not have used up the undo information, or the next call would fail.
  authoring::WriteFile(authoring::PartPath(game, 0), patched.files[0]);

  r = RunTool("archive-tool", {"undo", game.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Undid patch", 0), 0u) << r.out;
  EXPECT_THAT(r.out, testing::HasSubstr(": 2 entries restored\n")) << r.out;
  EXPECT_EQ(ArchiveSnapshot::Take(game), pristine);

  // A successful undo uses up the run it took back, so a repeat finds nothing and reports that
  // with exit code 1 instead of an error.
  r = RunTool("archive-tool", {"undo", game.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Nothing to undo\n");
}

}  // namespace
