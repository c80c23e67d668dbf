// Patches that know their base, through the built programs: a two-folder
// build run on its base, on the folder it was made from, and on a folder
// where another patch changed one of its entries; and a manifest build
// checked against the game folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "payload/record_check.h"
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

constexpr char kNotTheBase[] =
    "Nothing was changed: the game's data is not what this patch was made for\n";
constexpr char kPrompt[] = "Press Any Key...";

// An entry of each kind a record can target: plain, compressed, and the
// motion region of an uncompressed and of a compressed motion entry.
// With `flip`, the same entries with one byte of each changed.
Installation Game(uint32_t seed, bool flip = false) {
  const auto bytes = [flip](size_t length, uint32_t s) {
    Bytes b = authoring::PatternBytes(length, s);
    if (flip) b[length / 2] ^= 0x5A;
    return b;
  };
  Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
  inst.parts[0][12] = EntrySpec::Uncompressed(bytes(300, seed));
  inst.parts[1][77] =
      EntrySpec::Compressed(bytes(5000, seed + 1), 0x800, authoring::BlockPolicy::kAllCompressed);
  const Bytes tail = authoring::PatternBytes(64, 9);
  inst.parts[2][5] = EntrySpec::Motion(bytes(0x8400, seed + 2), 4, tail);
  inst.parts[2][6] =
      EntrySpec::Compressed(EntrySpec::Motion(bytes(0x8400, seed + 3), 3, tail).stored, 0x4000);
  return inst;
}

class BaseChecks : public testing::Test {
 protected:
  void SetUp() override {
    Write(Game(100), original_);
    Write(Game(200), modified_);
    // Records of their own, each judged by itself; the default groups
    // them (BuildGrouped).
    BuildPatch({"--no-delta-groups"});
  }

  void BuildPatch(const std::vector<std::string>& options) {
    std::vector<std::string> args{
        "build",        "--patcher",        Patcher().string(), "--from",      original_.string(),
        "--to",         modified_.string(), "--title",          "Two folders", "--output",
        patch_.string()};
    args.insert(args.end(), options.begin(), options.end());
    const auto r = RunTool("patch-builder", args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Base checks: 4 of 4 records"));
  }
  // The builder's default: one delta group, `listed` as list names it.
  void BuildGrouped(const std::string& listed) {
    BuildPatch({});
    EXPECT_THAT(RunTool("patch-builder", {"list", patch_.string()}).out, HasSubstr(listed));
  }

  static void Write(const Installation& inst, const fs::path& dir) {
    fs::create_directories(dir);
    inst.Write(dir);
  }
  static fs::path Patcher() { return testing_support::PatcherUnderTest(); }

  // The patch run in `game`, with options; --check first must predict it.
  ProcessResult Run(const fs::path& game, const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = testing_support::PatcherLauncher();
    // The programs run in `game`, where a relative path to the patch would no longer lead to it.
    argv.push_back(fs::absolute(patch_).string());
    std::vector<std::string> check = argv;
    check.push_back("--check");
    check.insert(check.end(), options.begin(), options.end());
    argv.insert(argv.end(), options.begin(), options.end());
    // The state is taken before the --check run and compared before the real run, since the real
    // run may change the archives and would hide a write by --check.
    const ArchiveSnapshot before = ArchiveSnapshot::Take(game);
    const bool hadJournal = fs::exists(game / "LINKDATA.undo");
    const ProcessResult predicted = testing_support::RunProgram(check, game);
    EXPECT_EQ(ArchiveSnapshot::Take(game), before) << "--check wrote";
    EXPECT_EQ(fs::exists(game / "LINKDATA.undo"), hadJournal) << "--check wrote";
    // The newline answers the key prompt at the end of the run.
    ProcessResult run = testing_support::RunProgram(argv, game, "\n");
    // Cuts the output at the last prompt, because the prediction holds the patch's lines without
    // it. If there is no prompt, rfind gives npos and the whole output is kept.
    const std::string lines = run.output.substr(0, run.output.rfind(kPrompt));
    // The lines must stand directly between the two headings, so a line missing from the
    // prediction or added to it fails the match.
    EXPECT_THAT(predicted.output, HasSubstr("The patcher would print, writing nothing:\n" + lines +
                                            "What that means:\n"));
    // Holds for refusals as well: a run that ends with 3 must be predicted with 3.
    EXPECT_EQ(predicted.exitCode, run.exitCode);
    return run;
  }

  // The group patch's refusals, its run, --status and --undo.
  void CheckGroupRuns();

  // Declared first because the paths below are initialised from it, in the order of declaration.
  TempDir work_;
  const fs::path original_ = work_.path() / "original";
  const fs::path modified_ = work_.path() / "modified";
  const fs::path patch_ = work_.path() / ("Patch" + Patcher().extension().string());
};

// One line for each entry that Game() fills, by archive and then by entry number. A run that finds
// the records already in place prints the same text, so tests tell the two apart by the error
// output.
constexpr char kAllDone[] =
    "Processing patch LINKDATA0-12: Done\n"
    "Processing patch LINKDATA1-77: Done\n"
    "Processing patch LINKDATA2-5: Done\n"
    "Processing patch LINKDATA2-6: Done\n"
    "Success!\n";

TEST_F(BaseChecks, TwoFolderPatchOnItsBaseOnItsResultAndOnAnotherPatchsWork) {
  // Its base: applied, and the game then reads as the modified folder.
  const fs::path game = work_.path() / "game";
  Write(Game(100), game);
  ProcessResult run = Run(game);
  EXPECT_EQ(run.output, std::string(kAllDone) + kPrompt);
  EXPECT_EQ(run.exitCode, 0);
  // The diff tool exits with 0 when it finds no difference, which makes the patched game equal to
  // the folder the patch was built towards.
  auto diff = RunTool("archive-tool", {"diff", modified_.string(), game.string()});
  EXPECT_EQ(diff.exitCode, 0) << diff.out;

  // The folder it was made from, and the game it patched: every record in
  // place, nothing written, no journal record.
  for (const fs::path& done : {modified_, game}) {
    SCOPED_TRACE(done.filename().string());
    const ArchiveSnapshot before = ArchiveSnapshot::Take(done);
    // Only `game` can have a journal here, left by the run above; modified_ was never patched. The
    // test therefore expects each folder to keep what it had: no new journal in one, the same
    // bytes in the other.
    const bool hadJournal = fs::exists(done / "LINKDATA.undo");
    const Bytes journal = hadJournal ? authoring::ReadFile(done / "LINKDATA.undo") : Bytes();
    run = Run(done);
    EXPECT_EQ(run.output, std::string(kAllDone) + kPrompt);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_THAT(run.errors, HasSubstr("already applied here"));
    EXPECT_EQ(ArchiveSnapshot::Take(done), before);
    ASSERT_EQ(fs::exists(done / "LINKDATA.undo"), hadJournal);
    if (hadJournal) {
      EXPECT_EQ(authoring::ReadFile(done / "LINKDATA.undo"), journal);
    }
  }
}

TEST_F(BaseChecks, AnotherPatchsEntryIsRefusedUnlessForcedAndTheForcedRunUndoes) {
  // Another patch changes the third entry of this one (the motion region
  // of LINKDATA2-5) first.
  const fs::path game = work_.path() / "game";
  Write(Game(100), game);
  const Bytes otherRegion = authoring::PatternBytes(0x8400, 77);
  authoring::WriteFile(work_.path() / "other.bin", otherRegion);
  const std::string manifestText = "2 5 motion other.bin\n";
  authoring::WriteFile(work_.path() / "other.txt", Bytes(manifestText.begin(), manifestText.end()));
  const fs::path other = work_.path() / ("Other" + Patcher().extension().string());
  auto r = RunTool("patch-builder", {"build", "--patcher", Patcher().string(), "--edition", "1",
                                     "--manifest", (work_.path() / "other.txt").string(), "--title",
                                     "Other mod", "--output", other.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(testing_support::RunPatchIn(game, other, "\n").exitCode, 0);

  const ArchiveSnapshot before = ArchiveSnapshot::Take(game);
  const Bytes journal = authoring::ReadFile(game / "LINKDATA.undo");
  ProcessResult run = Run(game);
  EXPECT_EQ(run.output, "Processing patch LINKDATA2-5: \tNot the data this patch was made for\n" +
                            std::string(kNotTheBase) + kPrompt);
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_THAT(run.errors, HasSubstr("LINKDATA2.BIN entry 5 holds data this patch was not made "
                                    "for: \"Other mod\""));
  EXPECT_THAT(run.errors, HasSubstr("--force"));
  EXPECT_EQ(ArchiveSnapshot::Take(game), before);
  EXPECT_EQ(authoring::ReadFile(game / "LINKDATA.undo"), journal);

  // check --json gives the refusal to the record that met it, and no line
  // to the others.
  r = RunTool("patch-builder", {"check", "--json", patch_.string(), game.string()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  std::vector<std::string> outcomes;
  const std::string key = "\"outcome\":\"";
  for (size_t at = r.out.find(key); at != std::string::npos; at = r.out.find(key, at + 1)) {
    const size_t from = at + key.size();
    outcomes.push_back(r.out.substr(from, r.out.find('"', from) - from));
  }
  EXPECT_EQ(outcomes,
            (std::vector<std::string>{"", "", "Not the data this patch was made for", ""}))
      << r.out;

  run = Run(game, {"--force"});
  EXPECT_EQ(run.output, std::string(kAllDone) + kPrompt);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_THAT(run.errors, HasSubstr("1 record was applied on data this patch was not made for"));
  EXPECT_NE(ArchiveSnapshot::Take(game), before);

  std::vector<std::string> undo = testing_support::PatcherLauncher();
  undo.insert(undo.end(), {fs::absolute(patch_).string(), "--undo"});
  run = testing_support::RunProgram(undo, game, "\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ArchiveSnapshot::Take(game), before);
}

std::vector<std::string> FolderDigests(const fs::path& dir);

constexpr char kAllRefused[] =
    "Processing patch LINKDATA0-12: \tNot the data this patch was made for\n"
    "Processing patch LINKDATA1-77: \tNot the data this patch was made for\n"
    "Processing patch LINKDATA2-5: \tNot the data this patch was made for\n"
    "Processing patch LINKDATA2-6: \tNot the data this patch was made for\n";

// The default build groups the four changes: one group, judged as one,
// of either form (scripts for a byte changed in each entry, a frame
// against the bases for entries wholly replaced). Where one of its
// entries holds other bytes (another patch's, or a damaged one) every
// entry is refused, --force or not, with nothing written; on its base it
// applies, a second run finds it in place, and its run is listed and
// undone as any other.
TEST_F(BaseChecks, AGroupIsAppliedOrRefusedWholeAndItsRunUndoes) {
  const struct {
    bool flip;
    const char* listed;
  } forms[] = {
      {true, "(a group of delta records)"},
      {false, "(a group of delta records, decoded against their bases)"},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.listed);
    fs::remove_all(modified_);
    Write(form.flip ? Game(100, true) : Game(200), modified_);
    BuildGrouped(form.listed);
    if (HasFailure()) return;
    CheckGroupRuns();
  }
}

void BaseChecks::CheckGroupRuns() {
  const fs::path game = work_.path() / "game";
  const auto other = [&] {
    Write(Game(100), game);
    const Bytes region = authoring::PatternBytes(0x8400, 77);
    authoring::WriteFile(work_.path() / "other.bin", region);
    const std::string text = "2 5 motion other.bin\n";
    authoring::WriteFile(work_.path() / "other.txt", Bytes(text.begin(), text.end()));
    const fs::path exe = work_.path() / ("Other" + Patcher().extension().string());
    const auto r =
        RunTool("patch-builder", {"build", "--patcher", Patcher().string(), "--edition", "1",
                                  "--manifest", (work_.path() / "other.txt").string(), "--title",
                                  "Other mod", "--output", exe.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(testing_support::RunPatchIn(game, exe, "\n").exitCode, 0);
  };
  const auto damaged = [&] {
    Installation inst = Game(100);
    inst.parts[1][77].stored[200] ^= 0x5A;
    Write(inst, game);
  };
  const struct {
    const char* name;
    std::function<void()> make;
    const char* reason;
  } refusals[] = {
      {"another patch changed one entry", other, "\"Other mod\""},
      {"one entry is damaged", damaged, "does not decode, so the game's data is damaged there"},
  };
  // The members nothing recorded changed may hold their bases still: they
  // are named as refused with their group, never as changed.
  const char* const kWithTheGroup =
      " more are refused with the entries named above: this patch changes them as one group";
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    c.make();
    if (HasFailure()) return;
    const std::vector<std::string> digests = FolderDigests(game);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--force"}}) {
      SCOPED_TRACE(options.empty() ? "plain" : "--force");
      const ProcessResult run = Run(game, options);
      EXPECT_EQ(run.output, std::string(kAllRefused) + kNotTheBase + kPrompt);
      EXPECT_EQ(run.exitCode, 3);
      EXPECT_THAT(run.errors, HasSubstr(c.reason));
      EXPECT_THAT(run.errors, HasSubstr(kWithTheGroup));
      EXPECT_THAT(run.errors, Not(HasSubstr("changed the other")));
      EXPECT_THAT(run.errors, Not(HasSubstr("more hold data")));
      EXPECT_THAT(run.errors, Not(HasSubstr("run this patch with --force")));
      EXPECT_EQ(FolderDigests(game), digests);
    }
    // check --json gives the refusal to every member.
    const auto r = RunTool("patch-builder", {"check", "--json", patch_.string(), game.string()});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    size_t refused = 0;
    for (size_t at = r.out.find("\"outcome\":\"Not the data this patch was made for\"");
         at != std::string::npos; at = r.out.find("\"outcome\":\"Not the data", at + 1))
      ++refused;
    EXPECT_EQ(refused, 4u) << r.out;
  }

  // On its base: applied; then in place, with nothing written.
  fs::remove_all(game);
  Write(Game(100), game);
  const ArchiveSnapshot pristine = ArchiveSnapshot::Take(game);
  ProcessResult run = Run(game);
  EXPECT_EQ(run.output, std::string(kAllDone) + kPrompt);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(RunTool("archive-tool", {"diff", modified_.string(), game.string()}).exitCode, 0);
  const std::vector<std::string> applied = FolderDigests(game);
  run = Run(game);
  EXPECT_EQ(run.output, std::string(kAllDone) + kPrompt);
  EXPECT_THAT(run.errors, HasSubstr("already applied here"));
  EXPECT_EQ(FolderDigests(game), applied);

  std::vector<std::string> argv = testing_support::PatcherLauncher();
  argv.insert(argv.end(), {fs::absolute(patch_).string(), "--status"});
  run = testing_support::RunProgram(argv, game);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_THAT(run.output, HasSubstr("Two folders"));
  EXPECT_THAT(run.output, HasSubstr("installed"));
  argv.back() = "--undo";
  run = testing_support::RunProgram(argv, game, "\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ArchiveSnapshot::Take(game), pristine);
  EXPECT_FALSE(fs::exists(game / "LINKDATA.undo"));
}

// A base-checked compressed entry whose stored bytes were damaged: the
// reason names damaged data (no other patch, no --force), and --force
// cannot write there: the summary counts that record as not applied.
TEST_F(BaseChecks, ADamagedTargetIsNamedAsDamagedAndForceCannotApplyIt) {
  const fs::path game = work_.path() / "game";
  Installation inst = Game(100);
  // A byte of its first block's stream, past the header and block table.
  inst.parts[1][77].stored[200] ^= 0x5A;
  Write(inst, game);
  const ArchiveSnapshot before = ArchiveSnapshot::Take(game);

  ProcessResult run = Run(game);
  EXPECT_EQ(run.output, "Processing patch LINKDATA1-77: \tNot the data this patch was made for\n" +
                            std::string(kNotTheBase) + kPrompt);
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_THAT(run.errors, HasSubstr("LINKDATA1.BIN entry 77 is stored compressed and does not "
                                    "decode, so the game's data is damaged there"));
  EXPECT_THAT(run.errors, Not(HasSubstr("another patch")));
  EXPECT_THAT(run.errors, Not(HasSubstr("--force")));
  EXPECT_EQ(ArchiveSnapshot::Take(game), before);
  EXPECT_FALSE(fs::exists(game / "LINKDATA.undo"));

  run = Run(game, {"--force"});
  EXPECT_EQ(run.output,
            "Processing patch LINKDATA0-12: Done\n"
            "Processing patch LINKDATA1-77: \tCan't expand data\n"
            "Processing patch LINKDATA2-5: Done\n"
            "Processing patch LINKDATA2-6: Done\n"
            "Failed: 1 of 4 patches were not applied\n" +
                std::string(kPrompt));
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_THAT(run.errors, HasSubstr("entry 77 is stored compressed and does not decode"));
  EXPECT_THAT(run.errors, Not(HasSubstr("applied on data this patch was not made for")));
}

TEST_F(BaseChecks, ManifestBuildAgainstTheGameFolder) {
  const fs::path manifest = work_.path() / "manifest.txt";
  const auto writeManifest = [&](const std::string& text) {
    authoring::WriteFile(manifest, Bytes(text.begin(), text.end()));
  };
  authoring::WriteFile(work_.path() / "entry.bin", authoring::PatternBytes(300, 5));
  authoring::WriteFile(work_.path() / "short.bin", authoring::PatternBytes(100, 5));
  authoring::WriteFile(work_.path() / "region.bin", authoring::PatternBytes(0x8400, 5));
  const fs::path output = work_.path() / ("Checked" + Patcher().extension().string());
  const auto build = [&] {
    return RunTool("patch-builder", {"build", "--patcher", Patcher().string(), "--edition", "1",
                                     "--manifest", manifest.string(), "--against",
                                     original_.string(), "--output", output.string()});
  };
  struct Refusal {
    const char* name;
    std::string manifest;
    std::string message;
  };
  const Refusal refusals[] = {
      {"another length at a part start", "0 12 data entry.bin\n1 0 data short.bin\n",
       "manifest.txt:2: LINKDATA1.BIN entry 0 in " + original_.string() + " holds "},
      {"no motion region", "0 13 motion region.bin\n",
       "manifest.txt:1: LINKDATA0.BIN entry 13 in " + original_.string() + " has no motion region"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.name);
    writeManifest(c.manifest);
    const auto r = build();
    EXPECT_NE(r.exitCode, 0);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_FALSE(fs::exists(output));
  }

  // Every record fits (one of another length is a resize record): the
  // patch carries base checks, and a second run finds them in place.
  writeManifest("0 12 data entry.bin\n2 6 motion region.bin\n1 77 data short.bin\n");
  const auto r = build();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Base checks: 3 of 3 records"));
  const fs::path game = work_.path() / "game";
  Write(Game(100), game);
  for (int pass = 0; pass < 2; ++pass) {
    const auto run = testing_support::RunPatchIn(game, output, "\n");
    EXPECT_EQ(run.output,
              "Processing patch LINKDATA0-12: Done\nProcessing patch LINKDATA2-6: Done\n"
              "Processing patch LINKDATA1-77: Done\nSuccess!\nPress Any Key...");
    EXPECT_EQ(run.errors.find("already applied") != std::string::npos, pass == 1);
  }
}

// The SHA-256 of the five archive files and the journal ("-" when absent).
std::vector<std::string> FolderDigests(const fs::path& dir) {
  std::vector<std::string> digests;
  for (const char* name : {"LINKDATA0.BIN", "LINKDATA1.BIN", "LINKDATA2.BIN", "LINKDATA3.BIN",
                           "LINKDATA.idx", "LINKDATA.undo"}) {
    if (!fs::exists(dir / name)) {
      digests.push_back("-");
      continue;
    }
    const Bytes bytes = authoring::ReadFile(dir / name);
    std::string hex;
    for (uint8_t b : Sha256Of(bytes.data(), bytes.size())) {
      static const char kHex[] = "0123456789abcdef";
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
    }
    digests.push_back(name + std::string(" ") + hex);
  }
  return digests;
}

// A payload whose base checks claim what its own data cannot back: the
// records' "applied" digest is not their data's SHA-256, or two of them
// are judged on one entry. Refused as damaged, before the game is opened.
TEST_F(BaseChecks, ClaimsTheDataDoesNotBackAreInvalidPatchData) {
  const fs::path game = work_.path() / "game";
  Write(Game(100), game);
  const Bytes entry = authoring::PatternBytes(300, 100);  // LINKDATA0-12 as installed
  const Sha256Digest entryHash = Sha256Of(entry.data(), entry.size());
  const Bytes other = authoring::PatternBytes(300, 7);
  const uint64_t image = fs::file_size(Patcher());
  const fs::path crafted = work_.path() / ("Crafted" + Patcher().extension().string());
  // The payload of `records`; with `applied`, its last base-check entry
  // claims that digest, its record sealed again so that its check holds.
  const auto writePatch = [&](const std::vector<authoring::PayloadRecord>& records,
                              std::optional<Sha256Digest> applied) {
    authoring::Payload payload;
    payload.records = records;
    Bytes tail = payload.Build(image);
    PatchHeader header;
    std::memcpy(&header, tail.data() + tail.size() - kPayloadTrailerLength, sizeof header);
    for (uint32_t i = 0; applied && i < header.recordCount; ++i) {
      uint8_t* at = tail.data() + (header.tableOffset - image) + i * sizeof(PatchRecord);
      PatchRecord r;
      std::memcpy(&r, at, sizeof r);
      if (TagOf(r) != RecordTag::kBaseChecks) continue;
      uint8_t* block = tail.data() + (r.dataOffset - image);
      const uint32_t length = StoredBlockLength(r);
      std::memcpy(block + length - kBaseCheckEntryLength + 36, applied->data(), 32);
      SealBaseCheckRecord(r, r.dataOffset, std::vector<uint8_t>(block, block + length));
      std::memcpy(at, &r, sizeof r);
    }
    authoring::WriteExecutableWithTail(Patcher(), tail, crafted);
  };

  // A journal with one run in it already, which must stay as it is.
  writePatch({{1, 77, PATCH_TYPE_DATA, authoring::PatternBytes(5000, 55)}}, std::nullopt);
  ASSERT_EQ(testing_support::RunPatchIn(game, crafted, "\n").exitCode, 0);
  ASSERT_TRUE(fs::exists(game / "LINKDATA.undo"));

  const struct {
    const char* name;
    std::vector<authoring::PayloadRecord> records;
    std::optional<Sha256Digest> applied;
    std::vector<std::string> options;
  } cases[] = {
      // Claimed in place: a record passed over with nothing written.
      {"applied claims the entry's own bytes",
       {{0, 12, PATCH_TYPE_DATA, other, entryHash}},
       entryHash,
       {}},
      {"the same, forced", {{0, 12, PATCH_TYPE_DATA, other, entryHash}}, entryHash, {"--force"}},
      {"the same, the data stored compressed",
       {{0, 12, PATCH_TYPE_DATA, Bytes(300, 0), entryHash}},
       entryHash,
       {}},
      // The second is judged on the entry before the first writes it:
      // "in place", though the first leaves `other` there.
      {"two records on one entry",
       {{0, 12, PATCH_TYPE_DATA, other, entryHash},
        {0, 12, PATCH_TYPE_DATA, entry, Sha256Of(other.data(), other.size())}},
       std::nullopt,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writePatch(c.records, c.applied);
    std::vector<std::string> argv = testing_support::PatcherLauncher();
    argv.push_back(fs::absolute(crafted).string());
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const auto before = FolderDigests(game);
    const ProcessResult run = testing_support::RunProgram(argv, game, "\n");
    EXPECT_EQ(run.output, std::string("Invalid patch data\n") + kPrompt);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(FolderDigests(game), before);
  }
}

}  // namespace

// Refusals that name the recorded run which last changed a refused entry:
// an older run under a newer one, several runs, and an older version of
// the same patch.
class RunNaming : public BaseChecks {
 protected:
  // The game with one entry no record of the fixture's patch targets;
  // with `unrecorded`, one of its targets changed as no recorded run did.
  void WriteGame(bool unrecorded = false) {
    Installation inst = Game(100);
    inst.parts[3][1] = EntrySpec::Uncompressed(authoring::PatternBytes(100, 5));
    if (unrecorded) inst.parts[1][77] = Game(300).parts[1][77];
    Write(inst, game_);
  }
  // A manifest patch titled `title` of `lines` ("PART ENTRY TYPE FILE"),
  // run on the game.
  void Install(const std::string& name, const std::string& title, const std::string& lines) {
    const fs::path manifest = work_.path() / (name + ".txt");
    authoring::WriteFile(manifest, Bytes(lines.begin(), lines.end()));
    const fs::path exe = work_.path() / (name + Patcher().extension().string());
    const auto r = RunTool(
        "patch-builder", {"build", "--patcher", Patcher().string(), "--edition", "1", "--manifest",
                          manifest.string(), "--title", title, "--output", exe.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(testing_support::RunPatchIn(game_, exe, "\n").exitCode, 0);
  }
  void Data(const std::string& file, size_t size, uint32_t seed) {
    authoring::WriteFile(work_.path() / file, authoring::PatternBytes(size, seed));
  }
  // The fixture's patch, refused with nothing written; its reason line.
  std::string Refusal() {
    const ArchiveSnapshot before = ArchiveSnapshot::Take(game_);
    const Bytes journal = authoring::ReadFile(game_ / "LINKDATA.undo");
    const ProcessResult run = Run(game_);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_THAT(run.output, HasSubstr(kNotTheBase));
    EXPECT_EQ(ArchiveSnapshot::Take(game_), before);
    EXPECT_EQ(authoring::ReadFile(game_ / "LINKDATA.undo"), journal);
    return run.errors;
  }

  const fs::path game_ = work_.path() / "game";
};

TEST_F(RunNaming, TheOlderOfTwoRunsIsNamedWithItsRunNumber) {
  WriteGame();
  Data("other.bin", 0x8400, 77);
  Data("third.bin", 100, 78);
  Install("Other", "Other mod", "2 5 motion other.bin\n");
  Install("Third", "Third mod", "3 1 data third.bin\n");
  const std::string errors = Refusal();
  EXPECT_THAT(errors, HasSubstr("LINKDATA2.BIN entry 5 holds data this patch was not made for: "
                                "\"Other mod\" (Other"));
  EXPECT_THAT(errors, HasSubstr(", run 1 recorded here, changed it; take it back with --undo "
                                "--run 1 (or that patch's own --undo), or run this patch with "
                                "--force"));
  EXPECT_THAT(errors, Not(HasSubstr("Third mod")));
}

TEST_F(RunNaming, SeveralRunsAreNamedNewestFirstAndUnrecordedChangesCounted) {
  WriteGame();
  Data("other.bin", 0x8400, 77);
  Data("third.bin", 300, 78);
  Install("Other", "Other mod", "2 5 motion other.bin\n");
  Install("Third", "Third mod", "0 12 data third.bin\n");
  std::string errors = Refusal();
  EXPECT_THAT(errors, HasSubstr("LINKDATA0.BIN entry 12 and 1 more hold data this patch was not "
                                "made for: runs recorded here changed them: \"Third mod\""));
  EXPECT_THAT(errors, HasSubstr("take them back with --undo --run 2 and --undo --run 1, newest "
                                "first"));
  const size_t third = errors.find("\"Third mod\""), other = errors.find("\"Other mod\"");
  EXPECT_LT(third, other);
}

TEST_F(RunNaming, ChangesNoRecordedRunMadeAreCountedApart) {
  WriteGame(true);
  Data("other.bin", 0x8400, 77);
  Install("Other", "Other mod", "2 5 motion other.bin\n");
  const std::string errors = Refusal();
  EXPECT_THAT(errors, HasSubstr("LINKDATA1.BIN entry 77 and 1 more hold data this patch was not "
                                "made for: \"Other mod\" (Other"));
  EXPECT_THAT(errors, HasSubstr(", run 1 recorded here, changed some of them (something this "
                                "folder's journal does not record, such as a mod manager or a "
                                "game update, changed the other 1); take it back with --undo "
                                "--run 1"));
}

TEST_F(RunNaming, AnOlderVersionOfThisPatchIsNamedAsInstalled) {
  WriteGame();
  // Version 1.0 of the same title, made from the same original to other
  // data: every target of the new version holds what 1.0 wrote.
  const fs::path older = work_.path() / "older";
  Write(Game(150), older);
  const fs::path exe = work_.path() / ("TwoOld" + Patcher().extension().string());
  auto r =
      RunTool("patch-builder", {"build", "--patcher", Patcher().string(), "--from",
                                original_.string(), "--to", older.string(), "--title",
                                "Two folders", "--patch-version", "1.0", "--output", exe.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(testing_support::RunPatchIn(game_, exe, "\n").exitCode, 0);
  const std::string errors = Refusal();
  EXPECT_THAT(errors, HasSubstr("Two folders 1.0 is installed: take it back with its --undo, then "
                                "run this patch.\n"));
  EXPECT_THAT(errors, Not(HasSubstr("--force")));
  // --check says the same in its verdict, first.
  std::vector<std::string> argv = testing_support::PatcherLauncher();
  argv.insert(argv.end(), {fs::absolute(patch_).string(), "--check"});
  const ProcessResult check = testing_support::RunProgram(argv, game_);
  EXPECT_EQ(check.output.rfind("Two folders cannot be installed here: Two folders 1.0 is "
                               "installed: take it back with its --undo, then run this patch.\n",
                               0),
            0u)
      << check.output;
}
