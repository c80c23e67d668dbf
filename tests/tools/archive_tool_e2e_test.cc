// archive-tool on generated installations, run as a patch author runs it.
#include <sys/resource.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <map>

#include "journal/journal_format.h"
#include "payload/patch_format.h"
#include "payload/version.h"
#include "payload/version_text.h"
#include "platform/file.h"
#include "platform/text.h"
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
using testing::HasSubstr;
using testing_support::TempDir;
using tools_testing::RunTool;

// The reference layout with 16-byte entries, and some entries of each kind.
class ArchiveToolTest : public ::testing::Test {
 protected:
  // The body may use decoded_ and region_ although they are declared after inst_: all members are
  // initialized before it runs.
  ArchiveToolTest() : inst_(Installation::WithCounts(authoring::kReferenceCounts)) {
    inst_.parts[1][5] =
        EntrySpec::Compressed(decoded_, 0x800, authoring::BlockPolicy::kAllCompressed);
    inst_.parts[2][3] = EntrySpec::Motion(region_, 4, authoring::PatternBytes(40, 8));
    // A motion entry stored compressed: --motion has to decode it first and find the region in the
    // decoded bytes.
    inst_.parts[2][4] = EntrySpec::Compressed(EntrySpec::Motion(region_, 3).stored, 0x4000);
  }
  // Breaks one compressed block of part 1 entry 5 (inside its zlib stream).
  void DamageCompressedEntry() { inst_.parts[1][5].stored[128 + 20] ^= 0xFF; }
  // Writes inst_ as it is at the time of the call, so a test changes inst_ first. A second call
  // writes over the same folder and returns the same path.
  fs::path Game() {
    const fs::path game = dir_.path() / "game";
    fs::create_directories(game);
    inst_.Write(game);
    return game;
  }
  // Outputs go beside the game folder, directly in dir_. Several tests count the names in dir_ to
  // show that no temporary file or folder stays behind.
  fs::path Out(const std::string& name) { return dir_.path() / name; }

  TempDir dir_;
  Installation inst_;
  const Bytes decoded_ = authoring::PatternBytes(5000, 77);
  const Bytes region_ = authoring::PatternBytes(0x8400, 9);
};

// Covers an entry on each side of the compressed one. Entries 0 to 4 take 16 bytes each, so entry
// 4 starts at 64 and entry 5 at 80.
TEST_F(ArchiveToolTest, ListsARangeOfEntries) {
  const fs::path game = Game();
  const auto r =
      RunTool("archive-tool", {"list", game.string(), "--part", "1", "--from", "4", "--to", "6"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The compressed length is read from the fixture instead of being written down, so the test does
  // not depend on how well the data compresses.
  const size_t stored = inst_.parts[1][5].stored.size();
  char expected[512];
  // Entry 6 starts at the next multiple of 16 after entry 5. With 1000 stored bytes, entry 5 would
  // end at 1080 and (80 + 1000 + 15) / 16 * 16 gives 1088.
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
  // One header line, then 541 + 14691 + 443 + 25039 = 40714 entries.
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 1 + 40714);
  const auto tail = RunTool(
      "archive-tool", {"list", game.string(), "--part", "0", "--from", "540", "--to", "9999"});
  // Part 0 ends at entry 540, so --to 9999 is cut back to it: the header and one entry remain.
  EXPECT_EQ(std::count(tail.out.begin(), tail.out.end(), '\n'), 2) << tail.out;
}

// Each case writes one entry to a file, compares the bytes and removes the file again, so that the
// count of names in dir_ starts from the game folder alone.
TEST_F(ArchiveToolTest, ExtractsDecodedBytesAndMotionRegions) {
  const fs::path game = Game();
  struct Case {
    std::vector<std::string> where;
    Bytes expected;
    std::string output = "x.bin";
  };
  // Without --motion the whole decoded entry is expected, with it just the region. Entries 3 and 4
  // of part 2 give the same region, one stored plainly and one compressed.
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
    // The first two words are the part and the index, already placed before the output name; what
    // is left, if anything, is the --motion option.
    args.insert(args.end(), c.where.begin() + 2, c.where.end());
    const auto r = RunTool("archive-tool", args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(authoring::ReadFile(Out(c.output)), c.expected);
    fs::remove(Out(c.output));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
        << "nothing is written but the named file";
  }
  // "-" writes to standard output.
  const auto r = RunTool("archive-tool", {"extract", game.string(), "1", "5", "-"});
  // The comparison is exact, so a status message mixed into standard output would fail it too.
  EXPECT_EQ(r.out, std::string(decoded_.begin(), decoded_.end()));
}

// Every case must fail with status 2, leave standard output empty and create no x.bin.
TEST_F(ArchiveToolTest, ExtractErrorsWriteNothing) {
  // Has to come before Game(), which writes the entry to disk; damage done afterwards would stay
  // in memory.
  DamageCompressedEntry();
  const fs::path game = Game();
  const fs::path out = Out("x.bin");
  const std::string g = game.string();
  const std::string o = out.string();
  const std::string noFolder = (dir_.path() / "none" / "x.bin").string();
  // Kept in a variable of its own because the case below stores a plain pointer to its characters.
  const std::string noFolderMessage = "cannot create " + noFolder + ": No such file or directory";
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The indexes count from 0: with 541 entries the last is 540, so 541 is the first one refused.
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
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr(c.message)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(out));
  }
  // Nor does an error replace a file that is already there.
  authoring::WriteFile(out, {1, 2, 3});
  // Entry 5 of part 1 is the damaged one, so this run fails when decoding, with the output name
  // already taken by another file.
  EXPECT_EQ(RunTool("archive-tool", {"extract", game.string(), "1", "5", out.string()}).exitCode,
            2);
  EXPECT_EQ(authoring::ReadFile(out), (Bytes{1, 2, 3}));
  // The two names are the game folder and x.bin.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2)
      << "no temporary file is left behind";
}

// The output is compared with the archive files by what it refers to and not just by its spelling:
// a path with "..", a hard link and a symbolic link all have to be recognized. The message names
// the archive file that was found, so hard.bin is reported as LINKDATA2.BIN.
TEST_F(ArchiveToolTest, ExtractRefusesAnOutputThatIsAnArchiveFile) {
  const fs::path game = Game();
  const auto before = ArchiveSnapshot::Take(game);
  // The link names do not resemble archive names, so a check of the name alone would let these two
  // through.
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
      // The undo journal, though there is none yet: the output would become it.
      {(game / "LINKDATA.undo").string(), "LINKDATA.undo"},
  };
  for (const Case& c : cases) {
    for (const char* flag : {"", "--motion"}) {
      SCOPED_TRACE(c.out + " " + flag);
      // Entry 3 of part 2 has a motion region, so the command would succeed both with and without
      // --motion if the output were acceptable.
      std::vector<std::string> args{"extract", game.string(), "2", "3", c.out};
      // An empty string would still be passed as an argument, so the plain run leaves the flag out
      // altogether.
      if (*flag != '\0') args.push_back(flag);
      const auto r = RunTool("archive-tool", args);
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_THAT(r.err, HasSubstr("the output " + c.out + " is the archive file " +
                                   (game / c.archiveFile).string()))
          << r.err;
      EXPECT_EQ(ArchiveSnapshot::Take(game), before);
    }
  }
  // The contents alone would not show everything: a tool that writes a new file and renames it
  // over the output would turn the symbolic link into a plain file and lower the hard link count
  // from 2 to 1.
  EXPECT_TRUE(fs::is_symlink(Out("soft.idx")));
  EXPECT_EQ(fs::hard_link_count(game / "LINKDATA2.BIN"), 2u);
  // Four parts and the index make 5; a sixth name would be the journal or a temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(game), fs::directory_iterator()), 5)
      << "nothing is created in the game folder";
}

// The files extract --all wrote under `dir`, by relative name.
std::map<std::string, Bytes> TreeAt(const fs::path& dir) {
  // Folders are skipped and names use forward slashes, so the keys look like "part1/00005.bin" and
  // the size of the map is the number of files written.
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      files[e.path().lexically_relative(dir).generic_string()] = authoring::ReadFile(e.path());
  return files;
}

// Checks the number of files in full but the contents of chosen entries, among them the first and
// last of the archive and the compressed ones.
TEST_F(ArchiveToolTest, ExtractAllWritesEverySelectedEntry) {
  const fs::path game = Game();
  const auto before = ArchiveSnapshot::Take(game);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    size_t files;
    std::map<std::string, Bytes> some;  // files the tree must hold, with their bytes
  };
  // The options apply to each part separately: 440 to 441 in four parts gives 8 files, which works
  // because the smallest part still reaches entry 442. An end beyond the part is cut back, so 539
  // to 99999 in part 0 leaves entries 539 and 540.
  const Case cases[] = {
      {"everything",
       {},
       40714,
       {{"part0/00000.bin", inst_.parts[0][0].stored},
        {"part0/00540.bin", inst_.parts[0][540].stored},
        {"part1/00005.bin", decoded_},
        {"part2/00003.bin", inst_.parts[2][3].stored},
        {"part2/00004.bin", EntrySpec::Motion(region_, 3).stored},
        {"part3/25038.bin", inst_.parts[3][25038].stored}}},
      {"one part, a range",
       {"--part", "1", "--from", "4", "--to", "6"},
       3,
       {{"part1/00004.bin", inst_.parts[1][4].stored},
        {"part1/00005.bin", decoded_},
        {"part1/00006.bin", inst_.parts[1][6].stored}}},
      {"a range in every part",
       {"--from", "440", "--to", "441"},
       8,
       {{"part0/00440.bin", inst_.parts[0][440].stored},
        {"part2/00441.bin", inst_.parts[2][441].stored},
        {"part3/00441.bin", inst_.parts[3][441].stored}}},
      {"--to past the end",
       {"--part", "0", "--from", "539", "--to", "99999"},
       2,
       {{"part0/00540.bin", inst_.parts[0][540].stored}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = Out("tree");
    std::vector<std::string> args{"extract", "--all", game.string(), out.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = RunTool("archive-tool", args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Wrote " + std::to_string(c.files) + " of " + std::to_string(c.files) +
                         " entries to " + out.string() + ".\n");
    const auto tree = TreeAt(out);
    EXPECT_EQ(tree.size(), c.files);
    for (const auto& [name, bytes] : c.some) {
      SCOPED_TRACE(name);
      ASSERT_EQ(tree.count(name), 1u);
      EXPECT_EQ(tree.at(name), bytes);
    }
    // The cases share one output name, and the tool refuses a folder that already has something in
    // it, so the tree must go before the next case.
    fs::remove_all(out);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
        << "no temporary folder is left behind";
  }
  EXPECT_EQ(ArchiveSnapshot::Take(game), before);
}

// Three entries fail in three different ways, and each must cost just its own file. Status 1 marks
// an incomplete extraction, as opposed to 2 for a command that was refused or broke off.
TEST_F(ArchiveToolTest, ExtractAllLeavesOutWhatDoesNotReadAndWritesTheRest) {
  DamageCompressedEntry();
  inst_.parts[3][9] = EntrySpec::Compressed(authoring::PatternBytes(100, 3), 64);
  // Changes the size written to the index while the stored bytes remain good, so this entry is
  // left out for its size and not for damaged data.
  inst_.parts[3][9].size = 0x706DAA00;  // a placeholder: reads as no decoded size
  Installation inst = inst_;
  // Moves entry 7 to 2^40 bytes beyond the start of the last entry, far outside the part file. The
  // copy keeps inst_ free of the override.
  inst.parts[0][7].offsetOverride = inst_.IndexRecords()[540].offset + (uint64_t{1} << 40);
  TempDir game;
  inst.Write(game.path());
  const fs::path out = Out("tree");
  const auto r = RunTool("archive-tool", {"extract", "--all", game.path().string(), out.string(),
                                          "--from", "5", "--to", "9"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // The lines come in order of part and index. Entries 5 to 9 of four parts make 20, and 20 - 3 =
  // 17 are written.
  EXPECT_EQ(r.out,
            "LINKDATA0.BIN entry 7: runs past the end of the part file, not written\n"
            "LINKDATA1.BIN entry 5: does not decode, not written\n"
            "LINKDATA3.BIN entry 9: compressed with a placeholder size, not written\n"
            "Wrote 17 of 20 entries to " +
                out.string() + "; 3 were left out.\n");
  const auto tree = TreeAt(out);
  EXPECT_EQ(tree.size(), 17u);
  for (const char* absent : {"part0/00007.bin", "part1/00005.bin", "part3/00009.bin"})
    EXPECT_EQ(tree.count(absent), 0u) << absent;
  // The entry right after a failed one in the same part is still written, and with the right
  // bytes.
  EXPECT_EQ(tree.at("part1/00006.bin"), inst_.parts[1][6].stored);
}

// The cases cover outputs that exist, outputs that are archive files and wrong options. Each has
// to be refused with status 2 before the tool creates anything.
TEST_F(ArchiveToolTest, ExtractAllRefusalsWriteNothing) {
  const fs::path game = Game();
  const auto before = ArchiveSnapshot::Take(game);
  const std::string g = game.string();
  const fs::path full = Out("full");
  fs::create_directories(full);
  authoring::WriteFile(full / "keep.bin", {1, 2, 3});
  fs::create_directories(Out("empty"));
  // The folder behind this link is empty and would be accepted under its own name; through the
  // link it is refused.
  fs::create_symlink(Out("empty"), Out("link"));
  fs::create_hard_link(game / "LINKDATA2.BIN", Out("hard.bin"));
  const std::string o = Out("tree").string();
  const std::string noParent = (dir_.path() / "none" / "tree").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The game folder itself is refused because it is not empty, while a name of an archive file
  // gets the message about archive files. That holds for the journal's name too, although no such
  // file exists here.
  const Case cases[] = {
      {{g, full.string()}, full.string() + " exists and is not an empty folder"},
      {{g, g}, g + " exists and is not an empty folder"},
      {{g, Out("link").string()}, Out("link").string() + " exists and is not an empty folder"},
      {{g, (game / "LINKDATA0.BIN").string()},
       "is the archive file " + (game / "LINKDATA0.BIN").string()},
      {{g, Out("hard.bin").string()}, "is the archive file " + (game / "LINKDATA2.BIN").string()},
      {{g, (game / "LINKDATA.undo").string()},
       "is the archive file " + (game / "LINKDATA.undo").string()},
      {{g, noParent}, "cannot create " + noParent + ": No such file or directory"},
      {{(dir_.path() / "nowhere").string(), o}, "nowhere is not a folder"},
      {{g}, "missing arguments: expected DIR OUTDIR"},
      {{g, o, "--motion"}, "--motion and --all exclude each other"},
      {{g, "-"}, "--all writes a folder; standard output (\"-\") takes one entry"},
      {{g, o, "--part", "4"}, "part 4 is not 0, 1, 2 or 3"},
      {{g, o, "--from", "5", "--to", "4"}, "--from is after --to"},
      {{g, o, "--part", "0", "--from", "541"}, "--from 541 is beyond LINKDATA0.BIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args{"extract", "--all"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunTool("archive-tool", args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, "");
    // The cases that pass this name fail for other reasons, so the folder must not have been
    // created before the options and the game folder were checked.
    EXPECT_FALSE(fs::exists(o));
  }
  // The range options belong to --all.
  const auto r = RunTool("archive-tool", {"extract", g, "0", "1", o, "--part", "0"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_THAT(r.err, HasSubstr("--part goes with --all"));

  EXPECT_EQ(ArchiveSnapshot::Take(game), before);
  EXPECT_EQ(authoring::ReadFile(full / "keep.bin"), (Bytes{1, 2, 3}));
  EXPECT_TRUE(fs::is_empty(Out("empty")));
  // The five names are game, full, empty, link and hard.bin, all made by the test itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 5)
      << "nothing is created beside the output";
}

// An existing folder is accepted as long as it is empty, with or without a slash at the end of its
// name.
TEST_F(ArchiveToolTest, ExtractAllFillsAnEmptyFolder) {
  const fs::path game = Game();
  for (const std::string suffix : {"", "/"}) {
    SCOPED_TRACE(suffix);
    const fs::path out = Out("empty");
    fs::create_directories(out);
    const auto r = RunTool("archive-tool", {"extract", "--all", game.string(),
                                            out.string() + suffix, "--part", "1", "--to", "5"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto tree = TreeAt(out);
    // Without --from the range starts at 0, so --to 5 gives 6 files.
    EXPECT_EQ(tree.size(), 6u);
    EXPECT_EQ(tree.at("part1/00005.bin"), decoded_);
    fs::remove_all(out);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
  }
}

// A write that fails part way (here the file size limit, as a full disk
// would) takes the whole tree away again.
TEST_F(ArchiveToolTest, ExtractAllFailingPartWayLeavesNothing) {
  // The installation has to be written before the limit is lowered, since its part files are
  // larger than 8192 bytes and the limit applies to this process as well.
  const fs::path game = Game();
  const fs::path out = Out("tree");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Just the soft limit is lowered; the hard limit stays, so the old value can be set again
  // without privileges. The entry holds a region of 0x8400 = 33792 bytes, while entries 0 to 2
  // have 16 each and are written before the failure.
  small.rlim_cur = 8192;  // the motion entry 3 of part 2 is larger
  // The default action of SIGXFSZ ends the process. Both the ignored signal and the limit pass to
  // the started tool, whose write then fails with EFBIG, "File too large", and it can still clean
  // up.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto r = RunTool("archive-tool", {"extract", "--all", game.string(), out.string(), "--part",
                                          "2", "--to", "5"});
  // Restored before the checks, so that a failing one cannot leave the limit in force for later
  // tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(r.exitCode, 2);
  // The message gives the path in the requested output folder, although the tree is not there at
  // the end.
  EXPECT_THAT(r.err, HasSubstr("cannot write " + (out / "part2" / "00003.bin").string() +
                               ": File too large"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
      << "neither the output nor its temporary folder is left";
}

TEST_F(ArchiveToolTest, TellsTheEditionFromTheEntryCounts) {
  struct Case {
    uint32_t counts[4];
    int exitCode;
    const char* message;
    const char* json;  // how the --json document starts
  };
  // All four rows add up to 40714 entries, so a total cannot tell the editions apart: the count of
  // each part has to match. The last row differs from the reference layout by one entry moved from
  // part 3 to part 2 and must be recognized as no edition, with status 1.
  const Case cases[] = {
      {{541, 14691, 443, 25039},
       0,
       "This installation is the reference edition: build patches for it with --edition 1,\n"
       "e.g. patch-builder build --edition 1 ... (any code but 2 and 4 selects it as well).\n",
       R"({"entry_counts":[541,14691,443,25039],"edition":1,"layout":"reference layout",)"},
      {{541, 14690, 444, 25039},
       0,
       "This installation is edition 2: build patches for it with --edition 2,\n"
       "e.g. patch-builder build --edition 2 ....\n",
       R"({"entry_counts":[541,14690,444,25039],"edition":2,"layout":"edition 2 layout",)"},
      {{540, 14396, 749, 25029},
       0,
       "This installation is edition 4: build patches for it with --edition 4,",
       R"({"entry_counts":[540,14396,749,25029],"edition":4,"layout":"edition 4 layout",)"},
      {{541, 14691, 444, 25038},
       1,
       "This installation is none of the editions a patch can be built for:\n"
       "its entry counts match no edition's layout.\n"
       "  the reference edition (--edition 1): 541 14691 443 25039\n"
       "  edition 2 (--edition 2): 541 14690 444 25039\n"
       "  edition 4 (--edition 4): 540 14396 749 25029\n",
       R"({"entry_counts":[541,14691,444,25038],"edition":null,"layout":null,)"},
  };
  // The list of known layouts closes the document in the same form whether or not the installation
  // matched, so each case holds just the beginning, up to and including the comma.
  const std::string layouts =
      R"("layouts":[{"edition":1,"layout":"reference layout","entry_counts":[541,14691,443,25039]},)"
      R"({"edition":2,"layout":"edition 2 layout","entry_counts":[541,14690,444,25039]},)"
      R"({"edition":4,"layout":"edition 4 layout","entry_counts":[540,14396,749,25029]}]})"
      "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    TempDir game;
    Installation::WithCounts(c.counts).Write(game.path());
    auto r = RunTool("archive-tool", {"edition", game.path().string()});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.message));
    r = RunTool("archive-tool", {"edition", game.path().string(), "--json"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // Compared as a whole, so the order of the keys, the spacing and the final newline are part of
    // what is checked.
    EXPECT_EQ(r.out, c.json + layouts);
  }
}

// One JSON document for each command, the exit status the text gives, and
// nothing on standard output when the command fails.
TEST_F(ArchiveToolTest, JsonDocuments) {
  // The clean copy is written before the damage is done and the damaged one goes to a folder of
  // its own, so that both exist for the diff cases.
  const fs::path clean = Game();
  // Flipping bits keeps the length, so the value taken here also fits the damaged copy.
  const std::string stored = std::to_string(inst_.parts[1][5].stored.size());
  const std::string after6 = std::to_string((80 + inst_.parts[1][5].stored.size() + 15) / 16 * 16);
  DamageCompressedEntry();
  // Entry 100 of part 3 is stored uncompressed, so verify has nothing to decode in it and reports
  // no problem; diff is what notices the changed byte.
  inst_.parts[3][100].stored[3] ^= 1;
  const fs::path damaged = dir_.path() / "damaged";
  fs::create_directories(damaged);
  inst_.Write(damaged);
  const fs::path other = dir_.path() / "other";
  fs::create_directories(other);
  // The entry counts differ from those of the clean copy in parts 1 and 2, which makes diff refuse
  // the pair with status 2 instead of listing differences.
  const uint32_t edition2[4] = {541, 14690, 444, 25039};
  Installation::WithCounts(edition2).Write(other);
  const std::string c = clean.string(), d = damaged.string();
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string expected;
  };
  // Offsets follow from the 16-byte entries: 540 * 16 = 8640 and 100 * 16 = 1600. The count
  // compressed_decoded stays at 2 for the damaged copy, so it includes the entry that failed. When
  // the new side does not decode, its size and the number of differing bytes are null and not 0.
  const Case cases[] = {
      {{"list", c, "--part", "1", "--from", "4", "--to", "6", "--json"},
       0,
       R"({"entries":[{"part":1,"index":4,"offset":64,"size":16,"stored_size":16,"compressed":false},)"
       R"({"part":1,"index":5,"offset":80,"size":5000,"stored_size":)" +
           stored +
           R"(,"compressed":true},)"
           R"({"part":1,"index":6,"offset":)" +
           after6 +
           R"(,"size":16,"stored_size":16,"compressed":false}]})"
           "\n"},
      {{"list", c, "--part", "0", "--from", "540", "--json"},
       0,
       R"({"entries":[{"part":0,"index":540,"offset":8640,"size":16,"stored_size":16,"compressed":false}]})"
       "\n"},
      {{"verify", c, "--json"},
       0,
       R"({"problems":[],"entries_checked":40714,"compressed_decoded":2,"failed":0,"placeholders_skipped":0})"
       "\n"},
      {{"verify", d, "--json"},
       1,
       R"({"problems":[{"part":1,"index":5,"problem":"does_not_decode","offset":80,"stored_size":)" +
           stored +
           R"(,"size":5000}],"entries_checked":40714,"compressed_decoded":2,"failed":1,"placeholders_skipped":0})"
           "\n"},
      {{"diff", c, c, "--json"},
       0,
       R"({"differences":[],"entries_compared":40714,"entries_differing":0})"
       "\n"},
      {{"diff", c, d, "--json"},
       1,
       R"({"differences":[)"
       R"({"part":1,"index":5,"change":"decoding","old_decodes":true,"new_decodes":false,)"
       R"("old_size":5000,"new_size":null,"differing_bytes":null,"old_compressed":true,)"
       R"("new_compressed":true,"old_offset":80,"new_offset":80},)"
       R"({"part":3,"index":100,"change":"bytes","old_decodes":true,"new_decodes":true,)"
       R"("old_size":16,"new_size":16,"differing_bytes":1,"old_compressed":false,)"
       R"("new_compressed":false,"old_offset":1600,"new_offset":1600}],)"
       R"("entries_compared":40714,"entries_differing":2})"
       "\n"},
      // Failures print their message on standard error only.
      {{"diff", c, other.string(), "--json"}, 2, ""},
      {{"list", c, "--part", "0", "--from", "541", "--json"}, 2, ""},
      {{"verify", (dir_.path() / "none").string(), "--json"}, 2, ""},
      {{"edition", c, "--json", "--json"}, 2, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0] + " " + k.args[2]);
    const auto r = RunTool("archive-tool", k.args);
    EXPECT_EQ(r.exitCode, k.exitCode) << r.err;
    EXPECT_EQ(r.out, k.expected);
    // Status 2 comes with an empty standard output, so the reason has to be on standard error,
    // under the tool's name.
    if (k.exitCode == 2) {
      EXPECT_THAT(r.err, HasSubstr("archive-tool: "));
    }
  }
}

// Status 0 means that all entries passed and 1 that some failed; both reports go to standard
// output.
TEST_F(ArchiveToolTest, VerifyReportsEachEntryThatFailsToDecode) {
  const fs::path clean = Game();
  auto r = RunTool("archive-tool", {"verify", clean.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The two compressed entries are entry 5 of part 1 and entry 4 of part 2; entry 3 of part 2 has
  // a motion region but is stored plainly.
  EXPECT_EQ(r.out, "Checked 40714 entries, 2 of them compressed and decoded: 0 failed.\n");
  EXPECT_EQ(r.err, "") << "no progress display when standard error is not a terminal";

  DamageCompressedEntry();
  // This is the same folder as before, written again with the damage in it.
  const fs::path damaged = Game();
  r = RunTool("archive-tool", {"verify", damaged.string()});
  EXPECT_EQ(r.exitCode, 1);
  // A search backwards from position 0 can match just at the start, so this tests that the report
  // begins with the failed entry.
  EXPECT_EQ(r.out.rfind("LINKDATA1.BIN entry 5: does not decode (offset 80", 0), 0u) << r.out;
  EXPECT_THAT(r.out, HasSubstr(": 1 failed.")) << r.out;
}

TEST_F(ArchiveToolTest, RefusesArchiveFilesThatAreNotRegularFiles) {
  // Opening a FIFO for reading would wait for a writer forever.
  struct Case {
    const char* file;
    // Reading /dev/zero never reaches an end, so a tool that opened it and read on would not
    // finish.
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
    // The regular file has to go first: neither a link nor a FIFO can be created under a name that
    // is taken.
    fs::remove(game.path() / c.file);
    if (c.device) {
      fs::create_symlink("/dev/zero", game.path() / c.file);
    } else {
      ASSERT_EQ(mkfifo((game.path() / c.file).c_str(), 0600), 0);
    }
    // Both commands run over the whole installation, without a part option.
    for (const char* command : {"verify", "list"}) {
      SCOPED_TRACE(command);
      const auto r = RunTool("archive-tool", {command, game.path().string()});
      EXPECT_EQ(r.exitCode, 2) << r.out;
      EXPECT_THAT(r.err, HasSubstr(std::string(c.file) + ": not a regular file")) << r.err;
    }
  }
}

// An index that puts an entry outside its part: verify reports it and
// extract refuses it, also where offset + size wraps past 2^64.
TEST_F(ArchiveToolTest, EntriesOutsideTheirPartAreReported) {
  // The end of part 0: 540 * 16 + 16 = 8656.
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
    // A fresh copy for each case, so that inst_ never carries an override.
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
    EXPECT_THAT(r.out, HasSubstr(": 1 failed.")) << r.out;
    const fs::path out = Out("x.bin");
    // For verify a bad entry is a finding and gives 1; for extract the requested entry cannot be
    // delivered, which gives 2.
    r = RunTool("archive-tool", {"extract", game.path().string(), "0", "7", out.string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr("entry 7 of LINKDATA0.BIN runs past the end of the part file"))
        << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

// The terminal makes the difference: the same command run without one leaves standard error empty.
// Each update begins with a carriage return and so draws over the one before it.
TEST_F(ArchiveToolTest, VerifyDrawsProgressOnlyOnATerminal) {
  const fs::path game = Game();
  const auto r = tools_testing::RunToolOnTerminal("archive-tool", {"verify", game.string()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.err, HasSubstr("\rVerifying LINKDATA0.BIN 0/541 (0%)")) << r.err;
  EXPECT_THAT(r.err, HasSubstr("\rVerifying LINKDATA3.BIN 25039/25039 (100%)"));
  // The line is blanked out at the end.
  EXPECT_EQ(r.err.substr(r.err.size() - 1), "\r");
}

TEST_F(ArchiveToolTest, ReadsOnlyAndNeverLocksOthersOut) {
  const fs::path game = Game();
  const auto before = ArchiveSnapshot::Take(game);
  // The patcher holds the parts and the index exclusively while it runs.
  CFile index;
  // The index and the part that the commands below read are both held here, so a tool that asked
  // for exclusive access itself would fail.
  ASSERT_TRUE(index.Open((game / "LINKDATA.idx").wstring().c_str(),
                         CFile::modeReadWrite | CFile::shareExclusive));
  CFile part;
  ASSERT_TRUE(part.Open((game / "LINKDATA1.BIN").wstring().c_str(),
                        CFile::modeReadWrite | CFile::shareExclusive));
  // The extracted files go beside the game folder, so the snapshots compare archive files that no
  // command was told to write.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"list", game.string(), "--part", "1"},
           {"extract", game.string(), "1", "5", Out("x.bin").string()},
           {"extract", "--all", game.string(), Out("tree").string(), "--part", "1", "--to", "9"},
           {"edition", game.string(), "--json"},
           {"verify", game.string()}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(RunTool("archive-tool", args).exitCode, 0);
  }
  part.Close();
  index.Close();
  EXPECT_EQ(ArchiveSnapshot::Take(game), before);
}

// One flipped byte gives one differing entry. Status 1 means that differences were found and 0
// that there are none, as with the diff command.
TEST_F(ArchiveToolTest, DiffListsTheEntriesThatReadDifferently) {
  const fs::path before = Game();
  inst_.parts[3][100].stored[3] ^= 1;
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
  EXPECT_THAT(r.out, HasSubstr("Usage: archive-tool COMMAND"));
  EXPECT_EQ(RunTool("archive-tool", {"list", "--help"}).exitCode, 0);
  // No command, an unknown command, a missing folder, an option without its value, a part out of
  // range, an unknown option and a value for an option that takes none. The folder "." exists, so
  // those cases fail on the option itself.
  for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                {"explode"},
                                                                {"list"},
                                                                {"list", ".", "--part"},
                                                                {"list", ".", "--part", "9"},
                                                                {"list", ".", "--colour"},
                                                                {"verify", ".", "--json=yes"}}) {
    r = RunTool("archive-tool", args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr("Try 'archive-tool --help'.")) << r.err;
  }
}

// Every tool names itself and the patcher version it was built with, the
// same wherever --version stands before --help.
TEST(ToolVersionTest, EveryToolPrintsItsVersion) {
  // The expected text is converted from wide characters because the tool's output is compared as
  // bytes.
  const std::string patcher = WideToUtf8(VersionText(undo_layout::kFormatVersion));
  struct Case {
    const char* tool;
    std::vector<std::string> args;
  };
  // Three tools, with --version before and after the command word where there is one, and once
  // ahead of --help.
  const Case cases[] = {
      {"archive-tool", {"--version"}},           {"archive-tool", {"list", "--version"}},
      {"archive-tool", {"--version", "--help"}}, {"patch-builder", {"--version"}},
      {"patch-builder", {"build", "--version"}}, {"sample-installation", {"--version"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args[0]);
    const auto r = RunTool(c.tool, c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.tool) + " from " + patcher);
    EXPECT_EQ(r.err, "");
  }
  // The cases above compare with text from VersionText; this ties that text to the version the
  // tests were compiled with. The macro is a string literal and joins its neighbours.
  EXPECT_THAT(patcher, HasSubstr("Patcher " PATCHER_VERSION " ("));
  // --help first shows the help, which names --version.
  for (const char* tool : {"archive-tool", "patch-builder", "sample-installation"}) {
    SCOPED_TRACE(tool);
    const auto r = RunTool(tool, {"--help", "--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.out, HasSubstr("Usage: "));
    EXPECT_THAT(r.out, HasSubstr("--version"));
  }
  // After "--" it is a word like any other.
  const auto r = RunTool("archive-tool", {"list", "--", "--version"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_THAT(r.err, HasSubstr("--version is not a folder"));
}

}  // namespace

namespace {

// archive-tool undo takes back what a real patch run did, as the patch's
// own --undo does, and writes nothing when it cannot.
TEST_F(ArchiveToolTest, UndoTakesBackTheNewestPatchRun) {
  // Runs the real patch first, then undo three times: refused because of a foreign change,
  // successful, and with nothing left to take back.
  const fs::path game = Game();
  const auto pristine = ArchiveSnapshot::Take(game);
  authoring::Payload payload;
  // One compressed and one plain entry, in different parts, each replaced by data of the same
  // decoded length.
  payload.records = {{1, 5, PATCH_TYPE_DATA, authoring::PatternBytes(5000, 1)},
                     {0, 2, PATCH_TYPE_DATA, authoring::PatternBytes(16, 1002)}};
  const fs::path exe = testing_support::MakePatch(dir_.path(), payload);
  ASSERT_EQ(testing_support::RunPatchIn(game, exe, "\n").exitCode, 0);
  const auto patched = ArchiveSnapshot::Take(game);
  // Without a real change here, an undo that does nothing would pass the comparison at the end.
  ASSERT_NE(patched, pristine);

  // A foreign change first: refused, nothing written.
  Bytes part0 = patched.files[0];
  // Byte 2 * 16 + 1 = 33 lies in the 16 bytes from 32 on, where entry 2 of part 0 was laid out.
  part0[2 * 16 + 1] ^= 1;
  authoring::WriteFile(authoring::PartPath(game, 0), part0);
  auto r = RunTool("archive-tool", {"undo", game.string()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_THAT(r.err, HasSubstr("the archive has been changed since")) << r.err;
  // The patched bytes come back in full, so the next undo finds the part as the patch left it.
  authoring::WriteFile(authoring::PartPath(game, 0), patched.files[0]);

  r = RunTool("archive-tool", {"undo", game.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Undid patch", 0), 0u) << r.out;
  EXPECT_THAT(r.out, HasSubstr(": 2 entries restored\n")) << r.out;
  EXPECT_EQ(ArchiveSnapshot::Take(game), pristine);

  r = RunTool("archive-tool", {"undo", game.string()});
  // An archive with nothing to undo gives status 1 and a line on standard output, unlike the
  // refusal above with status 2 and its message on standard error.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Nothing to undo\n");
}

}  // namespace
