// Resize records: a whole entry replaced by data of another length, which
// goes to a copy behind the entry's part that its index record then names;
// --check predicts it, base checks pass it over once applied, --undo puts
// the five files back byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive/motion_locator.h"
#include "hash/sha256.h"
#include "tests/app/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;
using authoring::Payload;
using authoring::PayloadRecord;
using authoring::PatternBytes;
using testing_support::ArchiveSnapshot;
using ::testing::HasSubstr;

constexpr uint32_t kData = PATCH_TYPE_DATA;

std::vector<Sha256Digest> Digests(const ArchiveSnapshot& s) {
  std::vector<Sha256Digest> d;
  for (const Bytes& f : s.files) d.push_back(Sha256Of(f.data(), f.size()));
  return d;
}

PayloadRecord Resize(unsigned part, uint32_t entry, Bytes data,
                     std::optional<Sha256Digest> base = std::nullopt) {
  PayloadRecord r{part, entry, kData, std::move(data), base};
  r.resize = true;
  return r;
}

// Part 0 entry 12 plain (16 bytes), part 1 entry 7 compressed (3000
// bytes), part 2 entry 5 a plain motion entry, part 3 entry 4 on entry 3's
// stored bytes.
class ResizeRecordEndToEnd : public e2e::PatcherRun {
 protected:
  void SetUp() override {
    Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
    inst.parts[1][7] =
        EntrySpec::Compressed(compressed_, 1024, authoring::BlockPolicy::kAllCompressed);
    inst.parts[2][5] = EntrySpec::Uncompressed(motion_);
    inst.parts[3][4] = inst.parts[3][3];
    inst.parts[3][4].offsetOverride = inst.IndexRecords()[FirstOf(inst, 3) + 3].offset;
    Install(inst);
    pristine_ = Snapshot();
  }
  static uint32_t FirstOf(const Installation& inst, unsigned part) {
    uint32_t first = 0;
    for (unsigned p = 0; p < part; ++p) first += static_cast<uint32_t>(inst.parts[p].size());
    return first;
  }
  testing_support::ProcessResult Program(const fs::path& exe, const std::string& option) {
    std::vector<std::string> argv = testing_support::PatcherLauncher();
    argv.insert(argv.end(), {fs::absolute(exe).string(), option});
    return testing_support::RunProgram(argv, dir_.path(), "");
  }

  const Bytes compressed_ = PatternBytes(3000, 1);
  const Bytes motion_ = EntrySpec::Motion(PatternBytes(kMotionRegionSize, 2), 3).stored;
  ArchiveSnapshot pristine_;
};

TEST_F(ResizeRecordEndToEnd, EntriesGrowAndShrink) {
  struct Case {
    const char* name;
    unsigned part;
    uint32_t entry;
    Bytes data;
  };
  const Case cases[] = {
      {"plain, grown", 0, 12, PatternBytes(216, 3)},
      {"plain, shrunk", 0, 12, PatternBytes(5, 4)},
      {"plain, grown, data stored compressed", 0, 12, Bytes(5000, 0x41)},
      {"compressed, grown", 1, 7, PatternBytes(4000, 5)},
      {"compressed, shrunk", 1, 7, PatternBytes(100, 6)},
      {"motion entry, grown", 2, 5, PatternBytes(motion_.size() + 300, 7)},
      {"on another entry's stored bytes", 3, 4, PatternBytes(40, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pristine_.Put(dir_.path());
    fs::remove(dir_.path() / "LINKDATA.undo");
    Payload p;
    p.records = {Resize(c.part, c.entry, c.data)};
    const fs::path exe = testing_support::MakePatch(exeDir_.path(), p);
    ArchiveSnapshot expected = pristine_;
    const uint64_t at = Expand(expected, c.part, c.entry, c.data);

    const auto check = Program(exe, "--check");
    EXPECT_THAT(check.output,
                HasSubstr("; replaced by a copy of the record's " + std::to_string(c.data.size()) +
                          " bytes at offset " + std::to_string(at) + "\n"))
        << check.output;
    const auto run = RunExe(exe);
    EXPECT_EQ(run.output, "Processing patch LINKDATA" + std::to_string(c.part) + "-" +
                              std::to_string(c.entry) + ": Done\nSuccess!\n" + e2e::kPrompt);
    EXPECT_EQ(run.exitCode, 0);
    ExpectArchive(Snapshot(), expected);

    const auto undo = Program(exe, "--undo");
    EXPECT_EQ(undo.exitCode, 0) << undo.output;
    EXPECT_EQ(Digests(Snapshot()), Digests(pristine_));
  }
}

// Two runs resize one entry twice; each patch's --undo takes its run back.
TEST_F(ResizeRecordEndToEnd, AnEntryMovedTwiceByTwoRuns) {
  Payload first, second;
  first.records = {Resize(1, 7, PatternBytes(4000, 5))};
  second.records = {Resize(1, 7, PatternBytes(70, 6))};
  const fs::path a = exeDir_.path() / "first";
  const fs::path b = exeDir_.path() / "second";
  authoring::WritePatchExecutable(Patcher(), first, a);
  authoring::WritePatchExecutable(Patcher(), second, b);
  ArchiveSnapshot expected = pristine_;
  Expand(expected, 1, 7, PatternBytes(4000, 5));
  ASSERT_EQ(RunExe(a).exitCode, 0);
  const ArchiveSnapshot afterFirst = Snapshot();
  ExpectArchive(afterFirst, expected);
  Expand(expected, 1, 7, PatternBytes(70, 6));
  ASSERT_EQ(RunExe(b).exitCode, 0);
  ExpectArchive(Snapshot(), expected);
  EXPECT_EQ(Program(b, "--undo").exitCode, 0);
  EXPECT_EQ(Digests(Snapshot()), Digests(afterFirst));
  // Each patch's --undo takes back its own run.
  EXPECT_EQ(Program(a, "--undo").exitCode, 0);
  EXPECT_EQ(Digests(Snapshot()), Digests(pristine_));
}

// Given again, a resize record finds the entry at its length on bytes of
// its own and writes it in place: the archive stays as the first run left it.
TEST_F(ResizeRecordEndToEnd, TheSameRunAgainChangesNothingMore) {
  Payload p;
  p.records = {Resize(0, 12, PatternBytes(300, 3))};
  const fs::path exe = testing_support::MakePatch(exeDir_.path(), p);
  ASSERT_EQ(RunExe(exe).exitCode, 0);
  const ArchiveSnapshot once = Snapshot();
  EXPECT_THAT(Program(exe, "--check").output,
              HasSubstr("it has the record's length, so it is written in place"));
  ASSERT_EQ(RunExe(exe).exitCode, 0);
  EXPECT_EQ(Snapshot(), once);
}

// With a base check: applied once, then passed over as in place wherever
// the entry now lies; on other data it stops the run.
TEST_F(ResizeRecordEndToEnd, BaseChecks) {
  Payload p;
  p.records = {
      Resize(1, 7, PatternBytes(4000, 5), Sha256Of(compressed_.data(), compressed_.size()))};
  const fs::path exe = testing_support::MakePatch(exeDir_.path(), p);
  ASSERT_EQ(RunExe(exe).output,
            "Processing patch LINKDATA1-7: Done\nSuccess!\n" + std::string(e2e::kPrompt));
  const ArchiveSnapshot patched = Snapshot();
  const auto again = RunExe(exe);
  EXPECT_EQ(again.output,
            "Processing patch LINKDATA1-7: Done\nSuccess!\n" + std::string(e2e::kPrompt));
  EXPECT_EQ(Snapshot(), patched);

  Payload other;
  other.records = {Resize(1, 7, PatternBytes(10, 9), Sha256Of(compressed_.data(), 10))};
  const auto refused = RunExe(testing_support::MakePatch(exeDir_.path(), other));
  EXPECT_EQ(refused.exitCode, e2e::kExitRefused);
  EXPECT_THAT(refused.output, HasSubstr("Not the data this patch was made for"));
  EXPECT_EQ(Snapshot(), patched);
}

// Refused with nothing written: the part's first entry, which keeps offset
// 0, and an entry the part does not have.
TEST_F(ResizeRecordEndToEnd, Refusals) {
  struct Case {
    const char* name;
    PayloadRecord record;
    std::string line;
    std::string check;
  };
  const Case cases[] = {
      {"the part's first entry", Resize(2, 0, PatternBytes(40, 1)),
       "LINKDATA2-0: \tCan't expand data\n",
       "not resized: the first entry of a part is never moved"},
      {"beyond the part", Resize(2, 443, PatternBytes(40, 1)),
       "LINKDATA2-443: Unmatch data length\n", "is beyond LINKDATA2.BIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Payload p;
    p.records = {c.record};
    const fs::path exe = testing_support::MakePatch(exeDir_.path(), p);
    EXPECT_THAT(Program(exe, "--check").output, HasSubstr(c.check));
    const auto run = RunExe(exe);
    EXPECT_EQ(run.output, "Processing patch " + c.line + e2e::FailedLine(1, 1) + e2e::kPrompt);
    EXPECT_EQ(run.exitCode, e2e::kExitRefused);
    EXPECT_EQ(Snapshot(), pristine_);
  }
}

// A resize record is checked as any other: a damaged one, or one that
// claims to resize a motion region, is refused before a part is opened.
TEST_F(ResizeRecordEndToEnd, DamagedOrMisusedResizeRecordsAreRefused) {
  const uint32_t L = ImageLength();
  Payload motion;
  motion.records = {Resize(2, 5, PatternBytes(kMotionRegionSize, 1))};
  motion.records[0].type = PATCH_TYPE_MOTION;
  Payload plain;
  plain.records = {Resize(0, 12, PatternBytes(300, 1))};
  plain.compress = false;
  const size_t record = 300;  // the table follows the data
  struct Case {
    const char* name;
    Bytes tail;
  };
  std::vector<Case> cases = {{"a resize of a motion region", motion.Build(L)}};
  for (const size_t at : {20u, 31u, 16u}) {
    Bytes tail = plain.Build(L);
    tail[record + at] ^= 0x01;
    cases.push_back({at == 16 ? "its length flipped" : "a tag byte flipped", tail});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pristine_.Put(dir_.path());
    const auto result = RunWithTail(c.tail);
    EXPECT_EQ(result.output, "Invalid patch data\n" + std::string(e2e::kPrompt));
    EXPECT_EQ(Snapshot(), pristine_);
  }
}

}  // namespace
