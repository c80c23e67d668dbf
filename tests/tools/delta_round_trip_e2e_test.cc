// Records stored as the change from their base, through the built
// programs: a two-folder build of each kind of change and size of entry,
// the patch run on its base (with --check first predicting it), the game
// then reading as the modified folder; and the same patch on other data,
// refused with nothing written, --force or not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "payload/patch_format.h"
#include "tests/support/archive_snapshot.h"
#include "tests/support/patcher_process.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool_runner.h"
#include "tools/authoring/installation.h"
#include "tools/authoring/payload_builder.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;
using testing_support::ArchiveSnapshot;
using testing_support::ProcessResult;
using testing_support::TempDir;
using tools_testing::RunTool;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kPrompt[] = "Press Any Key...";
// Every record judged by itself: delta groups are the builder's default.
constexpr char kStandalone[] = "--no-delta-groups";
constexpr size_t kRegion = 0x8400;  // a motion region's length
constexpr size_t kLarge = 2 * size_t{kDeltaPieceLength} + 12345;
// Long enough for the builder to read it in pieces instead of holding it.
constexpr size_t kLong = authoring::kSourcedRecordLength + 12345;

// Text-like bytes, as most entries hold: they compress, and a change of a
// few of them is what a delta is for.
Bytes Words(size_t length, uint32_t seed) {
  const Bytes noise = authoring::PatternBytes(length / 8 + 64, seed);
  Bytes out;
  out.reserve(length + 16);
  for (size_t k = 0; out.size() < length; ++k) {
    const std::string word = "bone" + std::to_string(noise[k % noise.size()] % 53) + " ";
    out.insert(out.end(), word.begin(), word.end());
  }
  out.resize(length);
  return out;
}

void Flip(Bytes& b, std::initializer_list<size_t> at) {
  for (size_t k : at) b.at(k) ^= 0x5A;
}

struct Change {
  const char* name;
  unsigned part;
  uint32_t index;
  bool motion;      // the entry is a motion entry, changed in its region only
  bool compressed;  // stored compressed, in both folders
  Bytes decoded;    // the entry's decoded bytes in the original, or its region
  std::function<void(Bytes&)> edit;
};

std::vector<Change> Changes() {
  return {
      {"3 bytes flipped", 0, 12, false, false, Words(300000, 1),
       [](Bytes& b) {
         Flip(b, {10, 150000, 299999});
       }},
      {"5 edits of 1 to 4 KiB", 0, 13, false, false, Words(1 << 20, 2),
       [](Bytes& b) {
         for (size_t k = 0; k < 5; ++k) {
           const Bytes fresh = authoring::PatternBytes(1024 * (k % 4 + 1), 30 + uint32_t(k));
           std::copy(fresh.begin(), fresh.end(), b.begin() + 200000 * k + 777);
         }
       }},
      {"37 bytes inserted, the rest shifted", 0, 14, false, false, Words(200000, 3),
       [](Bytes& b) {
         const Bytes ins = authoring::PatternBytes(37, 4);
         b.insert(b.begin() + 5000, ins.begin(), ins.end());
         b.resize(200000);
       }},
      {"larger than a piece, shifted across every piece", 1, 3, false, false, Words(kLarge, 5),
       [](Bytes& b) {
         const Bytes ins = authoring::PatternBytes(37, 6);
         b.insert(b.begin() + 100, ins.begin(), ins.end());
         b.resize(kLarge);
       }},
      {"a change across a piece boundary", 1, 4, false, false, Words(kLarge, 7),
       [](Bytes& b) {
         for (size_t k = kDeltaPieceLength - 300; k < kDeltaPieceLength + 300; ++k) b[k] ^= 0x33;
       }},
      {"only the last byte changed", 1, 5, false, false, Words(kLarge, 8),
       [](Bytes& b) { Flip(b, {b.size() - 1}); }},
      {"compressed entry, recompressed", 1, 50, false, true, Words(500000, 9),
       [](Bytes& b) {
         Flip(b, {1, 250000, 499998});
       }},
      {"motion region", 2, 20, true, false, Words(kRegion, 10),
       [](Bytes& b) {
         for (size_t k = 1000; k < 1200; ++k) b[k] ^= 0x11;
       }},
      {"motion region of a compressed entry", 2, 30, true, true, Words(kRegion, 11),
       [](Bytes& b) {
         Flip(b, {0, kRegion - 1});
       }},
      {"longer than the builder holds, changed in its first and last piece", 1, 6, false, false,
       Words(kLong, 12),
       [](Bytes& b) {
         Flip(b, {3, b.size() - 1});
       }},
  };
}

EntrySpec Spec(const Change& c, const Bytes& decoded) {
  const Bytes entry = c.motion ? EntrySpec::Motion(decoded, 3, Words(64, 99)).stored : decoded;
  return c.compressed ? EntrySpec::Compressed(entry, 0x4000) : EntrySpec::Uncompressed(entry);
}

class DeltaRecords : public testing::Test {
 protected:
  static fs::path Patcher() { return testing_support::PatcherUnderTest(); }

  // Writes the original and modified folders of `changes` and builds the
  // patch between them.
  void Build(const std::vector<Change>& changes, const std::vector<std::string>& options = {}) {
    Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
    for (const Change& c : changes) inst.parts[c.part][c.index] = Spec(c, c.decoded);
    for (const fs::path& d : {original_, game_}) {
      fs::create_directories(d);
      inst.Write(d);
    }
    for (const Change& c : changes) {
      Bytes after = c.decoded;
      c.edit(after);
      inst.parts[c.part][c.index] = Spec(c, after);
    }
    fs::create_directories(modified_);
    inst.Write(modified_);
    Rebuild(options);
  }

  void Rebuild(const std::vector<std::string>& options) {
    std::vector<std::string> args{
        "build", "--patcher",        Patcher().string(), "--from",       original_.string(),
        "--to",  modified_.string(), "--output",         patch_.string()};
    args.insert(args.end(), options.begin(), options.end());
    const auto r = RunTool("patch-builder", args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // The patch run in the game folder; --check first must predict it.
  ProcessResult Run(const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = testing_support::PatcherLauncher();
    argv.push_back(fs::absolute(patch_).string());
    std::vector<std::string> check = argv;
    check.push_back("--check");
    check.insert(check.end(), options.begin(), options.end());
    argv.insert(argv.end(), options.begin(), options.end());
    const ArchiveSnapshot before = ArchiveSnapshot::Take(game_);
    const ProcessResult predicted = testing_support::RunProgram(check, game_);
    EXPECT_EQ(ArchiveSnapshot::Take(game_), before) << "--check wrote";
    ProcessResult run = testing_support::RunProgram(argv, game_, "\n");
    const std::string lines = run.output.substr(0, run.output.rfind(kPrompt));
    EXPECT_THAT(predicted.output, HasSubstr("The patcher would print, writing nothing:\n" + lines +
                                            "What that means:\n"));
    EXPECT_EQ(predicted.exitCode, run.exitCode);
    return run;
  }

  TempDir work_;
  const fs::path original_ = work_.path() / "original";
  const fs::path modified_ = work_.path() / "modified";
  const fs::path game_ = work_.path() / "game";
  const fs::path patch_ = work_.path() / ("Patch" + Patcher().extension().string());
};

// Each change as a delta record of its own (--no-delta-groups) and as a
// member of a delta group (the default).
TEST_F(DeltaRecords, EachChangeIsStoredAsADeltaAndAppliesExactly) {
  for (const bool groups : {false, true})
    for (const Change& c : Changes()) {
      SCOPED_TRACE(std::string(c.name) + (groups ? ", delta groups" : ""));
      fs::remove_all(work_.path());
      fs::create_directories(work_.path());
      Build({c}, groups ? std::vector<std::string>{} : std::vector<std::string>{kStandalone});
      if (HasFailure()) return;
      const auto list = RunTool("patch-builder", {"list", patch_.string()});
      if (!groups) {
        EXPECT_THAT(list.out, HasSubstr("(stored as a delta: ")) << list.out;
      }
      // Far smaller than the entry: it carries the change, not the bytes.
      EXPECT_LT(fs::file_size(patch_) - fs::file_size(Patcher()), 20000u + c.decoded.size() / 50);

      const ProcessResult run = Run();
      EXPECT_EQ(run.output, "Processing patch LINKDATA" + std::to_string(c.part) + "-" +
                                std::to_string(c.index) + ": Done\nSuccess!\n" + kPrompt);
      EXPECT_EQ(run.exitCode, 0) << run.errors;
      const auto diff = RunTool("archive-tool", {"diff", modified_.string(), game_.string()});
      EXPECT_EQ(diff.exitCode, 0) << diff.out;

      // Once applied, the record is in place: nothing to do, nothing written.
      const ArchiveSnapshot done = ArchiveSnapshot::Take(game_);
      const ProcessResult again = Run();
      EXPECT_EQ(again.output, run.output);
      EXPECT_THAT(again.errors, HasSubstr("already applied here"));
      EXPECT_EQ(ArchiveSnapshot::Take(game_), done);
    }
}

// Records of their own are judged one by one: the first on other data
// stops the run before anything is written.
TEST_F(DeltaRecords, OnOtherDataTheRunIsRefusedWithForceTooAndNothingIsWritten) {
  const std::vector<Change> changes = Changes();
  Build({changes[0], changes[4]}, {kStandalone});
  ASSERT_FALSE(HasFailure());
  // Another change of the first entry's base: the delta has nothing to go on.
  Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
  Bytes other = changes[0].decoded;
  Flip(other, {77});
  inst.parts[0][12] = Spec(changes[0], other);
  inst.parts[1][4] = Spec(changes[4], changes[4].decoded);
  fs::remove_all(game_);
  fs::create_directories(game_);
  inst.Write(game_);
  const ArchiveSnapshot before = ArchiveSnapshot::Take(game_);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--force"}}) {
    SCOPED_TRACE(options.empty() ? "plain" : "--force");
    const ProcessResult run = Run(options);
    EXPECT_EQ(run.output,
              "Processing patch LINKDATA0-12: \tNot the data this patch was made for\n"
              "Nothing was changed: the game's data is not what this patch was made for\n" +
                  std::string(kPrompt));
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_THAT(run.errors, HasSubstr("--force cannot apply it"));
    // Nor is --force offered where it cannot help.
    EXPECT_THAT(run.errors, Not(HasSubstr("run this patch with --force")));
    EXPECT_EQ(ArchiveSnapshot::Take(game_), before);
    EXPECT_FALSE(fs::exists(game_ / "LINKDATA.undo"));
  }
}

// A delta group is judged as one: one member's target on other data
// refuses every member, --force or not, with nothing written; the group
// all in place is already applied; its run is undone as any other.
TEST_F(DeltaRecords, ADeltaGroupOnOtherDataIsRefusedWholeWithForceToo) {
  const std::vector<Change> changes = Changes();
  Build({changes[0], changes[2], changes[6]});
  ASSERT_FALSE(HasFailure());
  const auto list = RunTool("patch-builder", {"list", patch_.string()});
  ASSERT_THAT(list.out, HasSubstr("(a group of delta records)")) << list.out;
  Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
  Bytes other = changes[2].decoded;
  Flip(other, {77});
  for (const Change& c : {changes[0], changes[6]}) inst.parts[c.part][c.index] = Spec(c, c.decoded);
  inst.parts[changes[2].part][changes[2].index] = Spec(changes[2], other);
  fs::remove_all(game_);
  fs::create_directories(game_);
  inst.Write(game_);
  const ArchiveSnapshot before = ArchiveSnapshot::Take(game_);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--force"}}) {
    SCOPED_TRACE(options.empty() ? "plain" : "--force");
    const ProcessResult run = Run(options);
    EXPECT_EQ(run.output,
              "Processing patch LINKDATA0-12: \tNot the data this patch was made for\n"
              "Processing patch LINKDATA0-14: \tNot the data this patch was made for\n"
              "Processing patch LINKDATA1-50: \tNot the data this patch was made for\n"
              "Nothing was changed: the game's data is not what this patch was made for\n" +
                  std::string(kPrompt));
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(ArchiveSnapshot::Take(game_), before);
    EXPECT_FALSE(fs::exists(game_ / "LINKDATA.undo"));
  }
  // On the base: all applied; a second run finds them all in place.
  fs::remove_all(game_);
  fs::copy(original_, game_);
  const ProcessResult run = Run();
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(RunTool("archive-tool", {"diff", modified_.string(), game_.string()}).exitCode, 0);
  const ArchiveSnapshot done = ArchiveSnapshot::Take(game_);
  const ProcessResult again = Run();
  EXPECT_EQ(again.output, run.output);
  EXPECT_THAT(again.errors, HasSubstr("already applied here"));
  EXPECT_EQ(ArchiveSnapshot::Take(game_), done);
  // And the patch's undo finds its run: the digest is the stored table's.
  std::vector<std::string> undo = testing_support::PatcherLauncher();
  undo.push_back(fs::absolute(patch_).string());
  undo.push_back("--undo");
  const ProcessResult undone = testing_support::RunProgram(undo, game_, "\n");
  EXPECT_EQ(undone.exitCode, 0) << undone.output << undone.errors;
  EXPECT_EQ(RunTool("archive-tool", {"diff", original_.string(), game_.string()}).exitCode, 0);
}

// A manifest build checked against the game folder knows the bytes each
// record replaces there too, compressed entries decoded: its records are
// deltas as well; and its run is undone like any other.
TEST_F(DeltaRecords, AManifestBuildAgainstTheGameStoresDeltas) {
  const std::vector<Change> all = Changes();
  const std::vector<Change> changes = {all[0], all[6], all[8]};
  Build(changes);
  ASSERT_FALSE(HasFailure());
  std::string manifest;
  for (size_t k = 0; k < changes.size(); ++k) {
    const Change& c = changes[k];
    Bytes after = c.decoded;
    c.edit(after);
    const std::string name = "e" + std::to_string(k) + ".bin";
    authoring::WriteFile(work_.path() / name, after);
    manifest += std::to_string(c.part) + " " + std::to_string(c.index) +
                (c.motion ? " motion " : " data ") + name + "\n";
  }
  authoring::WriteFile(work_.path() / "manifest.txt", Bytes(manifest.begin(), manifest.end()));
  auto r = RunTool("patch-builder", {"build", "--patcher", Patcher().string(), "--edition", "1",
                                     "--manifest", (work_.path() / "manifest.txt").string(),
                                     "--against", original_.string(), "--output", patch_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("3 records stored as the change from their base"));
  const ArchiveSnapshot before = ArchiveSnapshot::Take(game_);
  const ProcessResult run = Run();
  EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
  r = RunTool("archive-tool", {"diff", modified_.string(), game_.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out;

  // --undo takes it back like any run.
  std::vector<std::string> undo = testing_support::PatcherLauncher();
  undo.insert(undo.end(), {fs::absolute(patch_).string(), "--undo"});
  const ProcessResult undone = testing_support::RunProgram(undo, game_, "\n");
  EXPECT_EQ(undone.exitCode, 0) << undone.output;
  EXPECT_EQ(ArchiveSnapshot::Take(game_), before);
}

// Groups are the default; --delta-groups still names them, and
// --no-delta-groups makes every record stand alone. Both at once is a
// usage error, with no patch written.
TEST_F(DeltaRecords, DeltaGroupsAreTheDefaultAndEachOptionNamesItsForm) {
  const std::vector<Change> changes = Changes();
  Build({changes[0], changes[2]});
  ASSERT_FALSE(HasFailure());
  const Bytes byDefault = authoring::ReadFile(patch_);
  EXPECT_THAT(RunTool("patch-builder", {"list", patch_.string()}).out,
              HasSubstr("(a group of delta records)"));
  Rebuild({"--delta-groups"});
  EXPECT_TRUE(authoring::ReadFile(patch_) == byDefault);
  Rebuild({kStandalone});
  const auto list = RunTool("patch-builder", {"list", patch_.string()});
  EXPECT_THAT(list.out, Not(HasSubstr("(a group of delta records)")));
  EXPECT_THAT(list.out, HasSubstr("(stored as a delta: "));
  fs::remove(patch_);
  const auto r =
      RunTool("patch-builder",
              {"build", "--patcher", Patcher().string(), "--from", original_.string(), "--to",
               modified_.string(), "--output", patch_.string(), "--delta-groups", kStandalone});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_THAT(r.err, HasSubstr("either --delta-groups or --no-delta-groups"));
  EXPECT_FALSE(fs::exists(patch_));
}

// Records and the pieces of a large one are compressed side by side; the
// patch is the same bytes on any number of threads.
TEST_F(DeltaRecords, ThreadsDoNotChangeThePatch) {
  Build(Changes(), {"--threads", "1"});
  ASSERT_FALSE(HasFailure());
  const Bytes one = authoring::ReadFile(patch_);
  Rebuild({"--threads", "5"});
  EXPECT_TRUE(authoring::ReadFile(patch_) == one);
  const auto r = RunTool(
      "patch-builder", {"build", "--patcher", Patcher().string(), "--from", original_.string(),
                        "--to", modified_.string(), "--output", patch_.string(), "--threads", "0"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_THAT(r.err, HasSubstr("--threads takes 1 to 1024"));
}

}  // namespace
