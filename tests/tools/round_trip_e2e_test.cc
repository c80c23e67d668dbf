// The patch author's round trip, every step through the built programs:
// extract an entry, change bytes, build a patch, run it as a player does,
// and extract again; or build it from a changed copy of the game folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/archive_snapshot.h"
#include "tests/support/patcher_process.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool_runner.h"
#include "tools/authoring/installation.h"
#include "tools/sample-installation/sample_layout.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;
using testing_support::TempDir;
using tools_testing::RunTool;
using ::testing::HasSubstr;

// One entry to take through the whole trip. Part and index are text because they go into command
// lines, the manifest and the expected messages as they are; only the lookup in the installation
// turns them into numbers. With motion set, the trip extracts and replaces the motion region
// alone.
struct RoundTrip {
  const char* name;
  std::string part;
  std::string index;
  bool motion;
  EntrySpec entry;
};

// Flips one bit at a time in copies of the patch and expects each copy to be refused with the game
// folder unchanged. The patch itself is only read, so the caller can still run it afterwards. It
// must be called before that run, while no LINKDATA.undo exists.
void ExpectDamagedCopiesRefused(const fs::path& patch, const fs::path& game) {
  const Bytes good = authoring::ReadFile(patch);
  // The patch starts with the patcher's own image and the payload follows, so this size is also
  // the offset where the payload begins.
  const uint64_t image = fs::file_size(testing_support::PatcherUnderTest());
  // The header's tableOffset, 16 bytes from the end.
  const uint8_t* field = &good[good.size() - 16];
  // Puts four bytes together, lowest first: 00 10 02 00 gives 0x21000, or 135168. The last byte is
  // widened before its shift, since a value of 0x80 or more shifted by 24 as an int would reach
  // the sign bit and spoil the upper half of the result.
  const uint64_t tableOffset = field[0] | field[1] << 8 | field[2] << 16 | uint64_t{field[3]} << 24;
  // Both positions count from the start of the whole file, which is why tableOffset is used
  // without adding the image size.
  const std::pair<const char*, uint64_t> flips[] = {
      {"replacement data", image + 1},
      {"record table (entry index)", tableOffset + 4},
  };
  const auto before = testing_support::ArchiveSnapshot::Take(game);
  for (const auto& [what, at] : flips) {
    SCOPED_TRACE(what);
    // Each round starts again from the good bytes, so a copy has exactly one damaged byte and the
    // refusal can be put down to it.
    Bytes damaged = good;
    damaged[at] ^= 0x04;
    const fs::path copy = patch.parent_path() / ("Damaged" + patch.extension().string());
    authoring::WriteFile(copy, damaged);
    // A newly written file may not be executable, and then it could not be started at all. The
    // option add keeps the permissions it already has.
    fs::permissions(copy, fs::perms::owner_exec, fs::perm_options::add);
    const auto run = testing_support::RunPatchIn(game, copy);
    // The full output is compared: no "Processing patch" line may come before the refusal, so the
    // damage must be found before the first entry is handled.
    EXPECT_EQ(run.output, "Invalid patch data\nPress Any Key...");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(testing_support::ArchiveSnapshot::Take(game), before);
    EXPECT_FALSE(fs::exists(game / "LINKDATA.undo"));
  }
}

TEST(AuthorRoundTrip, ExtractEditBuildRunExtract) {
  // Only the stored bytes of the motion entry are kept, so that the same contents can be wrapped
  // both plain and compressed below. The 64 further bytes make the entry longer than its region,
  // so extracting the region can be told apart from extracting the whole entry.
  const Bytes motionEntry =
      EntrySpec::Motion(authoring::PatternBytes(0x8400, 1), 4, authoring::PatternBytes(64, 2))
          .stored;
  const RoundTrip cases[] = {
      {"plain entry", "0", "12", false, EntrySpec::Uncompressed(authoring::PatternBytes(300, 3))},
      {"compressed entry", "1", "77", false,
       EntrySpec::Compressed(authoring::PatternBytes(5000, 4), 0x800,
                             authoring::BlockPolicy::kAllCompressed)},
      {"motion region", "2", "5", true, EntrySpec::Uncompressed(motionEntry)},
      {"motion region of a compressed entry", "2", "6", true,
       EntrySpec::Compressed(motionEntry, 0x4000)},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const fs::path game = work.path() / "game";
    // The patch changes game in place, so a second equal folder is kept for the final diff.
    const fs::path before = work.path() / "before";
    Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
    inst.parts[std::stoi(c.part)][std::stoi(c.index)] = c.entry;
    for (const fs::path& dir : {game, before}) {
      fs::create_directories(dir);
      inst.Write(dir);
    }
    // The common start of both extractions, without the output path. Each use copies it and adds
    // its own path, so the entry is read in the same way before and after the patch.
    std::vector<std::string> extract{"extract", game.string(), c.part, c.index};
    if (c.motion) extract.push_back("--motion");

    // Extract, and change a few bytes.
    const fs::path edited = work.path() / "edited.bin";
    auto args = extract;
    args.push_back(edited.string());
    auto r = RunTool("archive-tool", args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Bytes bytes = authoring::ReadFile(edited);
    // The extracted length is the decoded one: 300 for the plain entry, 5000 for the compressed
    // one, and 0x8400 when only the region is taken.
    ASSERT_EQ(bytes.size(), c.motion ? 0x8400u : c.entry.size);
    // First, middle and last byte, for example 0, 150 and 299 of 300. The three positions must
    // differ, because flipping one byte twice would restore it, and the diff below expects exactly
    // 3 changed bytes.
    for (size_t k : {size_t{0}, bytes.size() / 2, bytes.size() - 1}) bytes[k] ^= 0x5A;
    authoring::WriteFile(edited, bytes);

    // Build the patch from a manifest.
    const std::string manifestText = "# round trip\n" + c.part + " " + c.index +
                                     (c.motion ? " motion" : " data") + " edited.bin\n";
    const fs::path manifest = work.path() / "manifest.txt";
    // For the case of part 2 entry 5 the second manifest line reads "2 5 motion edited.bin". The
    // word motion says that the file holds the region and not the whole entry.
    authoring::WriteFile(manifest, Bytes(manifestText.begin(), manifestText.end()));
    const fs::path patch =
        work.path() / ("Patch" + testing_support::PatcherUnderTest().extension().string());
    // The manifest carries the new bytes but nothing about the layout they are meant for, so the
    // edition is given on the command line.
    r = RunTool("patch-builder",
                {"build", "--patcher", testing_support::PatcherUnderTest().string(), "--edition",
                 "1", "--manifest", manifest.string(), "--output", patch.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // A damaged download: one flipped byte in the replacement data or in
    // the record table is refused, and nothing is written.
    ExpectDamagedCopiesRefused(patch, game);

    // Run it in the game folder, as a player does.
    const auto run = testing_support::RunPatchIn(game, patch);
    // Compared in full, so a warning or a second processed entry would fail the test as well.
    EXPECT_EQ(run.output, "Processing patch LINKDATA" + c.part + "-" + c.index +
                              ": Done\nSuccess!\nPress Any Key...");

    // Extract again: exactly the changed bytes.
    const fs::path after = work.path() / "after.bin";
    args = extract;
    args.push_back(after.string());
    r = RunTool("archive-tool", args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(authoring::ReadFile(after), bytes);

    // And no other entry reads differently.
    r = RunTool("archive-tool", {"diff", before.string(), game.string()});
    // Here diff's exit code 1 means that it found differences, which is what this test wants.
    // Tests that expect equal folders look for 0.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.out,
                testing::HasSubstr("LINKDATA" + c.part + ".BIN entry " + c.index + ": 3 of "))
        << r.out;
    // The newline in front fixes the start of the number; without it, "11 of 40714" would match
    // too.
    EXPECT_THAT(r.out, testing::HasSubstr("\n1 of 40714 entries read differently.\n")) << r.out;
  }
}

// The author changes entries of every kind in a copy of the game folder,
// builds the patch from the two folders, and the patch makes the player's
// folder read as the author's copy.
TEST(AuthorRoundTrip, TwoFoldersBuildRunDiff) {
  TempDir work;
  const fs::path original = work.path() / "original";
  const fs::path modified = work.path() / "modified";
  const fs::path game = work.path() / "game";
  auto r = RunTool("sample-installation", {original.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  // One edited entry together with the record the builder should choose for it. A null record
  // means that no record may be made.
  struct Change {
    const char* name;
    unsigned part;
    uint32_t index;
    std::vector<size_t> flipped;  // changed bytes of the decoded entry
    bool compressed;              // how the modified folder stores it
    const char* record;           // the record made: "data", "motion" or none
  };
  // Offsets in the decoded entry count from its header, so the region covers bytes 16 to 33807 (16
  // + 0x8400 - 1), and 33808 is the first byte after it.
  const size_t region = 16;  // the 3-section motion header's length
  // The two motion edges are tested from both sides: flips at 16 and 33807 stay inside the region
  // and give a motion record, while a flip at 33808 needs a data record. The last row changes no
  // bytes, only the way they are stored, so it must not count as a change.
  const Change changes[] = {
      {"uncompressed entry", 0, 12, {3}, false, "data"},
      {"compressed entry", 1, 50, {0, 12000, 24575}, true, "data"},
      {"motion region only", 2, 20, {region, region + 0x8400 - 1}, false, "motion"},
      {"motion region of a compressed entry", 2, 30, {region + 5000}, true, "motion"},
      {"motion entry outside its region", 2, 60, {region + 0x8400}, false, "data"},
      {"same bytes stored uncompressed", 3, 125, {}, false, nullptr},
  };
  // Stands for the same contents the tool wrote to original. Only the six entries of the table are
  // set again below, so any further difference would show up in the count of changed entries.
  Installation inst = MakeSampleInstallation();
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    const fs::path file = work.path() / "entry.bin";
    r = RunTool("archive-tool", {"extract", original.string(), std::to_string(c.part),
                                 std::to_string(c.index), file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Bytes bytes = authoring::ReadFile(file);
    // at() makes the test fail with an exception if an offset in the table lies beyond the entry,
    // where plain indexing would write outside the buffer.
    for (size_t k : c.flipped) bytes.at(k) ^= 0x21;
    // The storage form comes from the table and not from the original folder, since the builder
    // has to compare decoded bytes.
    inst.parts[c.part][c.index] =
        c.compressed ? EntrySpec::Compressed(bytes, 0x4000) : EntrySpec::Uncompressed(bytes);
  }
  fs::create_directories(modified);
  inst.Write(modified);

  const fs::path patch =
      work.path() / ("Patch" + testing_support::PatcherUnderTest().extension().string());
  r = RunTool("patch-builder", {"build", "--patcher", testing_support::PatcherUnderTest().string(),
                                "--from", original.string(), "--to", modified.string(), "--output",
                                patch.string(), "--no-delta-groups"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Six entries were written again, but five read differently: entry 125 of part 3 has the same
  // bytes in another form.
  EXPECT_THAT(r.out, HasSubstr("Compared 40714 entries: 5 changed.\n"));
  // The five changes give 3 data and 2 motion records; one base-check and one metadata record make
  // 7.
  EXPECT_THAT(r.out, HasSubstr("7 records (3 data, 2 motion, 1 base-check, 1 metadata) for edition "
                               "1 (reference layout)"));

  // The smallest record for each change, in the folders' order.
  r = RunTool("patch-builder", {"list", patch.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Numbers the expected rows. It goes up only for changes that have a record, so the skipped one
  // leaves no gap.
  unsigned n = 0;
  for (const Change& c : changes) {
    if (c.record == nullptr) continue;
    char line[64];
    // Follows the column widths of the list: the first row has 0 and 0 in six columns each, 12 in
    // eight, and "data" padded to six. The newline in front ties the match to the start of a row.
    // A row takes 29 characters, well within the buffer.
    std::snprintf(line, sizeof line, "\n%6u%6u%8u  %-6s", n++, c.part, c.index, c.record);
    EXPECT_THAT(r.out, HasSubstr(line));
  }

  // check predicts every record applied...
  r = RunTool("patch-builder", {"check", patch.string(), original.string()});
  // Run against original, which no patch has touched; the base-check and metadata records carry no
  // replacement data and are not among the 5.
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("5 of 5 records with data would be applied."));
  // ...and so it goes, on a copy of the original folder.
  fs::copy(original, game, fs::copy_options::recursive);
  const auto run = testing_support::RunPatchIn(game, patch);
  // The entries are handled by rising part and index, as the table lists them, and there is no
  // line for entry 125 of part 3.
  EXPECT_EQ(run.output,
            "Processing patch LINKDATA0-12: Done\nProcessing patch LINKDATA1-50: Done\n"
            "Processing patch LINKDATA2-20: Done\nProcessing patch LINKDATA2-30: Done\n"
            "Processing patch LINKDATA2-60: Done\nSuccess!\nPress Any Key...");
  // The folders store some entries differently, so they are compared by what the entries read as
  // and not file by file.
  r = RunTool("archive-tool", {"diff", game.string(), modified.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, "0 of 40714 entries read differently.\n");
}

}  // namespace

// Entries that share stored bytes are separate entries: a patch built
// from two folders where only one of them changed leaves the other as it
// was, and the patched folder reads as the modified one.
TEST(AuthorRoundTrip, EntriesOnSharedBytesFromTwoFolders) {
  constexpr unsigned kPart = 1;
  const Bytes plain = authoring::PatternBytes(64, 1);
  Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
  inst.parts[kPart][20] = EntrySpec::Uncompressed(plain);
  inst.parts[kPart][21] = EntrySpec::Uncompressed(plain);
  // Entry 22 is the 32 bytes from 16 to 47 of the same plain bytes. Its contents have to match
  // that stretch exactly, or it would read something else once it is placed inside entry 20.
  inst.parts[kPart][22] = EntrySpec::Uncompressed(Bytes(plain.begin() + 16, plain.begin() + 48));
  inst.parts[kPart][23] = EntrySpec::Compressed(authoring::PatternBytes(3000, 2), 0x400);
  inst.parts[kPart][24] = inst.parts[kPart][23];
  // Turns an index within the part into one in the flat list of records. With kPart at 1, this is
  // the number of entries in part 0.
  uint32_t first = 0;
  for (unsigned p = 0; p < kPart; ++p) first += static_cast<uint32_t>(inst.parts[p].size());
  // The layout is taken once, before any offset is overridden, so all three overrides below start
  // from the places where entries 20 and 23 really lie.
  const std::vector<IndexEntry> laid = inst.IndexRecords();
  // 21 on 20's offset, 22 inside 20, 24 on 23's offset.
  inst.parts[kPart][21].offsetOverride = laid[first + 20].offset;
  // The 16 added here is the same 16 that cut entry 22's contents out of the plain bytes; the two
  // must change together. 16 + 32 is 48, so the entry ends inside the 64 bytes of entry 20.
  inst.parts[kPart][22].offsetOverride = laid[first + 20].offset + 16;
  inst.parts[kPart][24].offsetOverride = laid[first + 23].offset;

  struct Case {
    const char* name;
    std::vector<uint32_t> changed;  // entries of part 1 the modder changed
  };
  // Writing a changed entry over its old bytes would also change its neighbours here: entry 20
  // covers 21 and 22, and 24 lies on 23. Each case leaves out or includes different neighbours;
  // the final diff shows whether those left out kept their contents.
  const Case cases[] = {
      {"one of two on one offset", {21}},
      {"the outer one", {20}},
      {"the inner one", {22}},
      {"all three", {20, 21, 22}},
      {"one of two compressed on one offset", {24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const fs::path original = work.path() / "original";
    const fs::path modified = work.path() / "modified";
    const fs::path game = work.path() / "game";
    // Only the unchanged folders are written here, both with the shared offsets; modified gets a
    // layout of its own further down.
    for (const fs::path& dir : {original, game}) {
      fs::create_directories(dir);
      inst.Write(dir);
    }
    // The modder's tool stores every entry on bytes of its own.
    Installation changed = inst;
    // Dropping the overrides gives entries 20 to 24 separate places. If they were kept, writing a
    // changed entry would overwrite the bytes of the ones that share its offset.
    for (EntrySpec& e : changed.parts[kPart]) e.offsetOverride.reset();
    for (const uint32_t i : c.changed) {
      EntrySpec& e = changed.parts[kPart][i];
      // The length stays the same, so these are changes of content alone. The second argument, 120
      // to 124 here, keeps the new contents apart from the patterns 1 and 2 used above. Entry 24
      // turns from a compressed entry into a plain one.
      e = EntrySpec::Uncompressed(authoring::PatternBytes(e.size, 100 + i));
    }
    fs::create_directories(modified);
    changed.Write(modified);

    const fs::path patch =
        work.path() / ("Patch" + testing_support::PatcherUnderTest().extension().string());
    auto r = RunTool("patch-builder",
                     {"build", "--patcher", testing_support::PatcherUnderTest().string(), "--from",
                      original.string(), "--to", modified.string(), "--output", patch.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Entries that only moved to another offset must not be counted. The colon and space in front
    // keep a longer number from matching.
    EXPECT_THAT(r.out, HasSubstr(": " + std::to_string(c.changed.size()) + " changed.\n"));
    const auto run = testing_support::RunPatchIn(game, patch);
    EXPECT_THAT(run.output, HasSubstr("Success!\n")) << run.output;
    // Shows both halves at once: the changed entries have their new bytes, and those that shared
    // storage with them still read as before.
    r = RunTool("archive-tool", {"diff", game.string(), modified.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "0 of 40714 entries read differently.\n");
    // diff looks at what the entries read as; verify is the tool's own check of the patched folder
    // and must pass as well.
    r = RunTool("archive-tool", {"verify", game.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
  }
}

// Entries whose decoded length changed become resize records: applied,
// the patched folder reads as the modified one, and --undo takes it back.
TEST(AuthorRoundTrip, EntriesOfAnotherLengthFromTwoFolders) {
  TempDir work;
  const fs::path original = work.path() / "original";
  const fs::path modified = work.path() / "modified";
  const fs::path game = work.path() / "game";
  Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
  inst.parts[1][50] = EntrySpec::Compressed(authoring::PatternBytes(5000, 1), 0x400);
  inst.parts[2][20] = EntrySpec::Motion(authoring::PatternBytes(0x8400, 2), 3);
  // These two are written before the entries are changed below, since the same inst is used for
  // both states.
  for (const fs::path& dir : {original, game}) {
    fs::create_directories(dir);
    inst.Write(dir);
  }
  // Entry 12 grows from 16 bytes to 216, and entry 50 of part 1 shrinks from 5000 decoded bytes to
  // 900, so both directions are covered.
  inst.parts[0][12] = EntrySpec::Uncompressed(authoring::PatternBytes(216, 3));
  inst.parts[1][50] = EntrySpec::Compressed(authoring::PatternBytes(900, 4), 0x400);
  // The region keeps its fixed length of 0x8400 and gets new bytes; the entry grows by the 300
  // bytes that follow it.
  inst.parts[2][20] =
      EntrySpec::Motion(authoring::PatternBytes(0x8400, 5), 3, authoring::PatternBytes(300, 6));
  fs::create_directories(modified);
  inst.Write(modified);
  // The state that --undo has to bring back, so it is taken before the patch runs.
  const auto before = testing_support::ArchiveSnapshot::Take(game);

  const fs::path patch =
      work.path() / ("Patch" + testing_support::PatcherUnderTest().extension().string());
  auto r = RunTool("patch-builder",
                   {"build", "--patcher", testing_support::PatcherUnderTest().string(), "--from",
                    original.string(), "--to", modified.string(), "--output", patch.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Compared 40714 entries: 3 changed.\n"));
  r = RunTool("patch-builder", {"list", patch.string()});
  EXPECT_THAT(r.out, HasSubstr("resize")) << r.out;
  // Checks the folder that is patched next, so it has to come before the run, while the entries
  // still have their old lengths.
  r = RunTool("patch-builder", {"check", patch.string(), game.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("3 of 3 records with data would be applied."));
  const auto run = testing_support::RunPatchIn(game, patch);
  EXPECT_EQ(run.output,
            "Processing patch LINKDATA0-12: Done\nProcessing patch LINKDATA1-50: Done\n"
            "Processing patch LINKDATA2-20: Done\nSuccess!\nPress Any Key...");
  // The patched folder may lay out the resized entries in its own way, so only what they read as
  // has to agree with modified.
  r = RunTool("archive-tool", {"diff", game.string(), modified.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, "0 of 40714 entries read differently.\n");
  r = RunTool("archive-tool", {"verify", game.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // The command line is put together by hand because this run needs the extra argument --undo. The
  // path is made absolute so that it doesn't depend on the directory the process starts in.
  std::vector<std::string> argv = testing_support::PatcherLauncher();
  argv.insert(argv.end(), {fs::absolute(patch).string(), "--undo"});
  const auto undo = testing_support::RunProgram(argv, game, "");
  EXPECT_EQ(undo.exitCode, 0) << undo.output;
  // A snapshot is a stricter test than diff, which also accepts entries that read the same from
  // another place or in another form. Undo has to restore the archives themselves.
  EXPECT_EQ(testing_support::ArchiveSnapshot::Take(game), before);
}
