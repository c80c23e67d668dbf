// Applying records: the outcome line of each record and what the archive
// holds afterwards, byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "archive/editions.h"
#include "archive/motion_locator.h"
#include "tests/app/e2e_fixture.h"
#include "tests/support/archive_snapshot.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;
using authoring::Payload;
using authoring::PayloadRecord;
using authoring::PatternBytes;
using e2e::kPrompt;
using e2e::kSuccess;
using testing_support::ArchiveSnapshot;

// Runs generated patches on a generated installation and compares the result with a prediction. A
// test takes a snapshot before the run, applies the expected changes to a copy of it with
// `Overwrite`, `Expand` and `PadPart`, and hands that copy to `ExpectArchive` together with a
// snapshot taken after the run. The table tests put one record in each patch, derive the closing
// line and exit status from the record's own line, and write a fresh layout for each case or
// edition.
constexpr uint32_t kData = PATCH_TYPE_DATA;
constexpr uint32_t kMotion = PATCH_TYPE_MOTION;

// Whether a record's line (after "Processing patch ") tells it was applied.
bool Done(const std::string& line) {
  // The length is checked first because `size() - 5` would wrap around on a shorter line and
  // `compare` would throw. "Done\n" is five characters long.
  return line.size() >= 5 && line.compare(line.size() - 5, 5, "Done\n") == 0;
}

// The reference layout with a few entries of each kind:
//   part 0 entry 0    compressed part start
//   part 0 entry 12   uncompressed, 16 bytes
//   part 1 entry 7    compressed motion entry, 4 sections
//   part 1 entry 8    compressed, its last block damaged
//   part 2 entry 3    compressed, 600 bytes that are no motion entry
//   part 3 entry 5    uncompressed motion entry, 3 sections
class RecordApplicationEndToEnd : public e2e::PatcherRun {
 protected:
  void SetUp() override {
    Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
    inst.parts[0][0] = EntrySpec::Compressed(PatternBytes(100, 10), 64);
    inst.parts[1][7] = EntrySpec::Compressed(motion_, 0x4000);
    EntrySpec damaged =
        EntrySpec::Compressed(PatternBytes(3000, 8), 1024, authoring::BlockPolicy::kAllCompressed);
    // Only the last stored byte is spoiled, so the entry still looks compressed and the fault
    // shows when it is expanded. The cases on this entry expect the part to be padded by then,
    // with nothing else changed.
    damaged.stored.back() ^= 0xFF;
    inst.parts[1][8] = damaged;
    inst.parts[2][3] = EntrySpec::Compressed(data600_, 256, authoring::BlockPolicy::kAllCompressed);
    inst.parts[3][5] = EntrySpec::Uncompressed(plainMotion_);
    Install(inst);
    // Must follow `Install`, since the expected archives start from this snapshot and `OffsetOf`
    // reads its index.
    pristine_ = Snapshot();
  }

  // Gives the place an entry had before the run. An entry that gets expanded moves, so for those
  // the tests use the offset that `Expand` returns instead.
  uint64_t OffsetOf(unsigned part, uint32_t i) const { return Record(pristine_, part, i).offset; }

  // The number of sections decides where the motion region starts: the tests expect it at +32 with
  // these four sections and at +16 with the three of `plainMotion_`.
  const Bytes motion_ = EntrySpec::Motion(PatternBytes(kMotionRegionSize, 5), 4).stored;
  const Bytes plainMotion_ = EntrySpec::Motion(PatternBytes(kMotionRegionSize, 6), 3).stored;
  const Bytes data600_ = PatternBytes(600, 7);
  ArchiveSnapshot pristine_;
};

TEST_F(RecordApplicationEndToEnd, Outcomes) {
  const Bytes r16 = PatternBytes(16, 100);
  const Bytes r600 = PatternBytes(600, 101);
  const Bytes region = PatternBytes(kMotionRegionSize, 102);
  using Effect = std::function<void(ArchiveSnapshot&)>;
  const Effect unchanged = [](ArchiveSnapshot&) {};

  struct Case {
    std::string name;
    PayloadRecord record;
    std::string line;  // after "Processing patch "
    // Applied to a copy of `pristine_`. A failed record can have an effect too, so this doesn't
    // follow from `line`.
    Effect effect;
  };
  // The effects show the order of the patcher's steps. A compressed entry is expanded before the
  // record's length or the motion header is checked: 599 bytes for the 600-byte entry fail, yet
  // leave it expanded. An unsupported type is refused earlier, so type 2 on the same entry changes
  // nothing. The closures refer to locals and members, so the table must not outlive the test.
  const std::vector<Case> cases = {
      {"data on an uncompressed entry",
       {0, 12, kData, r16},
       "LINKDATA0-12: Done\n",
       [&](ArchiveSnapshot& s) { Overwrite(s, 0, OffsetOf(0, 12), r16); }},
      {"data one byte short",
       {0, 12, kData, Bytes(15, 1)},
       "LINKDATA0-12: Unmatch data length\n",
       unchanged},
      {"data beyond the part's entries",
       {0, 541, kData, r16},
       "LINKDATA0-541: Unmatch data length\n",
       unchanged},
      {"data on a compressed entry",
       {2, 3, kData, r600},
       "LINKDATA2-3: Done\n",
       [&](ArchiveSnapshot& s) { Overwrite(s, 2, Expand(s, 2, 3, data600_), r600); }},
      {"data of the wrong length on a compressed entry",
       {2, 3, kData, Bytes(599, 1)},
       "LINKDATA2-3: Unmatch data length\n",
       [&](ArchiveSnapshot& s) { Expand(s, 2, 3, data600_); }},
      {"data on a damaged compressed entry",
       {1, 8, kData, PatternBytes(3000, 9)},
       "LINKDATA1-8: \tCan't expand data\n",
       [&](ArchiveSnapshot& s) { PadPart(s, 1); }},
      // Expanding it would move a part start away from offset 0.
      {"data on a compressed part start",
       {0, 0, kData, PatternBytes(100, 10)},
       "LINKDATA0-0: \tCan't expand data\n",
       unchanged},
      {"motion on a damaged compressed entry",
       {1, 8, kMotion, region},
       "LINKDATA1-8: \tCan't expand motion data\n",
       [&](ArchiveSnapshot& s) { PadPart(s, 1); }},
      {"motion on a compressed motion entry",
       {1, 7, kMotion, region},
       "LINKDATA1-7: Done\n",
       [&](ArchiveSnapshot& s) { Overwrite(s, 1, Expand(s, 1, 7, motion_) + 32, region); }},
      {"motion on a compressed entry without motion header",
       {2, 3, kMotion, region},
       "LINKDATA2-3: \tCan't locate motion data\n",
       [&](ArchiveSnapshot& s) { Expand(s, 2, 3, data600_); }},
      {"motion on an uncompressed motion entry",
       {3, 5, kMotion, region},
       "LINKDATA3-5: Done\n",
       [&](ArchiveSnapshot& s) { Overwrite(s, 3, OffsetOf(3, 5) + 16, region); }},
      {"motion of the wrong length",
       {3, 5, kMotion, Bytes(kMotionRegionSize + 1, 1)},
       "LINKDATA3-5: Unmatch data length\n",
       unchanged},
      {"motion on an entry without motion header",
       {0, 12, kMotion, region},
       "LINKDATA0-12: \tCan't locate motion data\n",
       unchanged},
      {"motion beyond the part's entries",
       {3, 25039, kMotion, region},
       "LINKDATA3-25039: \tCan't locate motion data\n",
       unchanged},
      {"type 2 on a compressed entry",
       {2, 3, 2, r600},
       "LINKDATA2-3: Unsupport data type\n",
       unchanged},
      {"type 0xFFFFFFFF",
       {0, 12, 0xFFFFFFFF, r16},
       "LINKDATA0-12: Unsupport data type\n",
       unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Payload p;
    p.records = {c.record};
    const auto result = Run(p);
    // One record per patch, so a failure is one out of one.
    const std::string finish = Done(c.line) ? kSuccess : e2e::FailedLine(1, 1);
    EXPECT_EQ(result.output, "Processing patch " + c.line + finish + kPrompt);
    EXPECT_EQ(result.exitCode, e2e::ExitStatusOf(finish));
    ArchiveSnapshot expected = pristine_;
    c.effect(expected);
    ExpectArchive(Snapshot(), expected);
    // Several cases use entry 3 of part 2. Without the rewrite, the later ones would find it
    // already expanded, and their expected `Expand` would not match.
    layout_.Write(dir_.path());
  }
}

TEST_F(RecordApplicationEndToEnd, RecordsWithoutDataAreSilent) {
  Payload p;
  // The empty records would fail or change something if they were handled: one names an entry far
  // out of range with type 9, another a compressed entry that would be expanded. They must print
  // nothing, not count as failures and leave the archive alone, so only the third record shows.
  p.records = {{0, 12, kData, {}},
               {3, 0xFFFFFFFF, 9, {}},
               {0, 12, kData, PatternBytes(16, 1)},
               {2, 3, kMotion, {}}};
  const auto result = Run(p);
  EXPECT_EQ(result.output,
            "Processing patch LINKDATA0-12: Done\n" + std::string(kSuccess) + kPrompt);
  ArchiveSnapshot expected = pristine_;
  Overwrite(expected, 0, OffsetOf(0, 12), PatternBytes(16, 1));
  ExpectArchive(Snapshot(), expected);
}

TEST_F(RecordApplicationEndToEnd, TwoRecordsOnOneCompressedEntry) {
  const Bytes first = PatternBytes(600, 1), second = PatternBytes(600, 2);
  Payload p;
  // The second record has to find the entry through the updated index, at its new place and no
  // longer compressed.
  p.records = {{2, 3, kData, first}, {2, 3, kData, second}};
  EXPECT_EQ(Run(p).output,
            "Processing patch LINKDATA2-3: Done\n"
            "Processing patch LINKDATA2-3: Done\n" +
                std::string(kSuccess) + kPrompt);
  // One expansion; the later record's bytes remain.
  ArchiveSnapshot expected = pristine_;
  // `second` covers all 600 bytes, so nothing of `data600_` or `first` is left to expect in the
  // entry.
  Overwrite(expected, 2, Expand(expected, 2, 3, data600_), second);
  ExpectArchive(Snapshot(), expected);
}

TEST_F(RecordApplicationEndToEnd, MotionRecordReadsTheHeaderThatADataRecordWrote) {
  // The new content has three sections (region at +16) where the old had four.
  const Bytes content =
      EntrySpec::Motion(PatternBytes(kMotionRegionSize, 3), 3, Bytes(16, 0x44)).stored;
  // A data record must match its entry's length exactly, or the first record would be refused. The
  // 16 filler bytes make up for the region starting 16 bytes earlier, at +16 instead of +32.
  ASSERT_EQ(content.size(), motion_.size());
  const Bytes region = PatternBytes(kMotionRegionSize, 4);
  Payload p;
  p.records = {{1, 7, kData, content}, {1, 7, kMotion, region}};
  EXPECT_EQ(Run(p).output,
            "Processing patch LINKDATA1-7: Done\n"
            "Processing patch LINKDATA1-7: Done\n" +
                std::string(kSuccess) + kPrompt);
  ArchiveSnapshot expected = pristine_;
  // The first record replaces the whole entry, so `content` stands in for the expanded bytes. Only
  // the region is then overwritten, at +16; a patcher still going by the old four-section header
  // would write at +32 and fail the comparison.
  const uint64_t at = Expand(expected, 1, 7, content);
  Overwrite(expected, 1, at + 16, region);
  ExpectArchive(Snapshot(), expected);
}

TEST_F(RecordApplicationEndToEnd, RecordsSharingOneRunOfData) {
  // Records find their data by position only; the builder gives equal
  // data one run.
  const Bytes a = PatternBytes(16, 1), b = PatternBytes(16, 2);
  Payload p;
  // The first and third records share a run and the second has another, so reading straight on
  // from one record to the next can't serve all three.
  p.records = {{0, 12, kData, a}, {0, 13, kData, b}, {0, 14, kData, a}};
  ASSERT_EQ(Run(p).exitCode, 0);
  ArchiveSnapshot expected = pristine_;
  Overwrite(expected, 0, OffsetOf(0, 12), a);
  Overwrite(expected, 0, OffsetOf(0, 13), b);
  Overwrite(expected, 0, OffsetOf(0, 14), a);
  ExpectArchive(Snapshot(), expected);
}

// Data longer than what passes through memory at once, on an expanded
// entry and on a plain one.
TEST_F(RecordApplicationEndToEnd, RecordsOfSeveralMebibytes) {
  // Replaces the layout from `SetUp`. `pristine_` no longer describes the archive after this,
  // which is why the test takes its own snapshot, `before`.
  Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
  // The 3 and 5 bytes beyond whole mebibytes keep the lengths from being round, so a copy that
  // works in round pieces has to handle a short last one.
  inst.parts[2][4] = EntrySpec::Compressed(PatternBytes((2 << 20) + 3, 11), 64 << 10,
                                           authoring::BlockPolicy::kAllCompressed);
  inst.parts[0][20] = EntrySpec::Uncompressed(PatternBytes((1 << 20) + 5, 12));
  Install(inst);
  const ArchiveSnapshot before = Snapshot();
  const Bytes expanded = PatternBytes((2 << 20) + 3, 13), plain = PatternBytes((1 << 20) + 5, 14);
  Payload p;
  p.records = {{2, 4, kData, expanded}, {0, 20, kData, plain}};
  EXPECT_EQ(Run(p).output,
            "Processing patch LINKDATA2-4: Done\n"
            "Processing patch LINKDATA0-20: Done\n" +
                std::string(kSuccess) + kPrompt);
  ArchiveSnapshot expected = before;
  Expand(expected, 2, 4, expanded);
  // The offset from `before` still holds, because the expansion happens in part 2 and this entry
  // lies in part 0.
  Overwrite(expected, 0, Record(before, 0, 20).offset, plain);
  ExpectArchive(Snapshot(), expected);
}

// An index that lies about where an entry lies: no byte outside the
// part's own bytes is written, and no part file grows.
TEST_F(RecordApplicationEndToEnd, TargetsOutsideThePartAreNeverWritten) {
  const Bytes r16 = PatternBytes(16, 100);
  const Bytes region = PatternBytes(kMotionRegionSize, 102);
  constexpr uint64_t kTiB = uint64_t{1} << 40;
  // Taken from the untouched layout, so the offsets in the table are measured from the real end of
  // each part.
  const uint64_t end0 = pristine_.files[0].size();
  const uint64_t end3 = pristine_.files[3].size();
  const uint64_t motionAt = OffsetOf(3, 5);
  using Effect = std::function<void(ArchiveSnapshot&)>;
  const Effect unchanged = [](ArchiveSnapshot&) {};

  struct Case {
    std::string name;
    unsigned part;
    uint32_t entry;
    std::optional<uint64_t> offset;   // the index's lie
    std::optional<uint64_t> cutPart;  // the part file's length, when cut short
    PayloadRecord record;
    std::string line;
    Effect effect;
    // Also turns off the length check below, since the copy makes the part longer for good reason.
    bool moved = false;  // the lie puts it on another entry's bytes: it gets a copy
  };
  // The cases close in on the limit from both sides. With 16 bytes of data, an offset of `end0 -
  // 8` reaches 8 bytes too far and is refused, while `end0 - 16` ends exactly at the end and is
  // accepted. The motion cases cut the file instead: the region starts at `motionAt + 16`, so a
  // file one byte shorter than its end is refused, and one ending there is accepted.
  const std::vector<Case> cases = {
      {"data 1 TiB past the end",
       0,
       12,
       end0 + kTiB,
       {},
       {0, 12, kData, r16},
       "LINKDATA0-12: \tCan't locate data\n",
       unchanged},
      {"data 15 TiB past the end",
       0,
       12,
       end0 + 15 * kTiB,
       {},
       {0, 12, kData, r16},
       "LINKDATA0-12: \tCan't locate data\n",
       unchanged},
      {"data right at the end",
       0,
       12,
       end0,
       {},
       {0, 12, kData, r16},
       "LINKDATA0-12: \tCan't locate data\n",
       unchanged},
      {"data across the end",
       0,
       12,
       end0 - 8,
       {},
       {0, 12, kData, r16},
       "LINKDATA0-12: \tCan't locate data\n",
       unchanged},
      // offset + size wraps to 8, which a sum would call inside.
      {"data 8 bytes short of 2^64",
       0,
       12,
       ~uint64_t{0} - 7,
       {},
       {0, 12, kData, r16},
       "LINKDATA0-12: \tCan't locate data\n",
       unchanged},
      {"data at 2^63",
       0,
       12,
       uint64_t{1} << 63,
       {},
       {0, 12, kData, r16},
       "LINKDATA0-12: \tCan't locate data\n",
       unchanged},
      {"data on the part's last 16 bytes, the last entry's",
       0,
       12,
       end0 - 16,
       {},
       {0, 12, kData, r16},
       "LINKDATA0-12: Done\n",
       [&](ArchiveSnapshot& s) { Expand(s, 0, 12, r16); },
       true},
      {"motion entry 1 TiB past the end",
       3,
       5,
       end3 + kTiB,
       {},
       {3, 5, kMotion, region},
       "LINKDATA3-5: \tCan't locate motion data\n",
       unchanged},
      {"motion entry 16 bytes short of 2^64",
       3,
       5,
       ~uint64_t{0} - 15,
       {},
       {3, 5, kMotion, region},
       "LINKDATA3-5: \tCan't locate motion data\n",
       unchanged},
      // The index still promises the whole entry.
      {"motion region one byte past the end",
       3,
       5,
       {},
       motionAt + 16 + kMotionRegionSize - 1,
       {3, 5, kMotion, region},
       "LINKDATA3-5: \tCan't locate motion data\n",
       unchanged},
      {"motion region ending at the end",
       3,
       5,
       {},
       motionAt + 16 + kMotionRegionSize,
       {3, 5, kMotion, region},
       "LINKDATA3-5: Done\n",
       [&](ArchiveSnapshot& s) { Overwrite(s, 3, motionAt + 16, region); }},
  };
  const Installation base = layout_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes its own copy, so one false offset doesn't carry over to the next.
    Installation inst = base;
    if (c.offset) inst.parts[c.part][c.entry].offsetOverride = *c.offset;
    // Writing the layout also brings back a part that an earlier case cut short, so it must come
    // before this case's own cut.
    inst.Write(dir_.path());
    if (c.cutPart) fs::resize_file(authoring::PartPath(dir_.path(), c.part), *c.cutPart);
    // Taken after the false offset and the cut are in place, because the expected archive must
    // contain both.
    const ArchiveSnapshot before = Snapshot();
    Payload p;
    p.records = {c.record};
    const auto result = Run(p);
    const std::string finish = Done(c.line) ? kSuccess : e2e::FailedLine(1, 1);
    EXPECT_EQ(result.output, "Processing patch " + c.line + finish + kPrompt);
    EXPECT_EQ(result.exitCode, e2e::ExitStatusOf(finish));
    // Lengths first: a part grown to terabytes is not to be read back.
    for (unsigned part = 0; part < 4 && !c.moved; ++part)
      ASSERT_EQ(fs::file_size(authoring::PartPath(dir_.path(), part)), before.files[part].size())
          << "LINKDATA" << part << ".BIN grew";
    ArchiveSnapshot expected = before;
    c.effect(expected);
    ExpectArchive(Snapshot(), expected);
  }
}

// Has no `SetUp`, because the layout depends on the edition and the test installs it case by case.
class EditionEndToEnd : public e2e::PatcherRun {};

TEST_F(EditionEndToEnd, RecordsAreTranslatedIntoTheEditionsLayout) {
  const Bytes r = PatternBytes(16, 9);
  struct Case {
    uint32_t edition;
    PayloadRecord record;
    std::string line;
    unsigned part;
    // Signed and wider than an entry number, so that -1 can't be mistaken for an entry.
    int64_t writtenEntry;  // -1: nothing written
  } const cases[] = {
      {2, {2, 442, kData, r}, "LINKDATA2-443: Done\n", 2, 443},
      {2, {2, 0, kData, r}, "LINKDATA2-1: Done\n", 2, 1},
      {2, {1, 14689, kData, r}, "LINKDATA1-14689: Done\n", 1, 14689},
      {2, {1, 14690, kData, r}, "LINKDATA1-14690: Unmatch data length\n", 1, -1},
      {4, {0, 540, kData, r}, "LINKDATA0-540: Unmatch data length\n", 0, -1},
      {4, {1, 5, kData, r}, "LINKDATA1-6: Done\n", 1, 6},
      {4, {1, 14395, kData, r}, "LINKDATA1-14396: Unmatch data length\n", 1, -1},
      {4, {2, 0, kData, r}, "LINKDATA2-296: Done\n", 2, 296},
      {4, {3, 3, kData, r}, "LINKDATA3--7: Unmatch data length\n", 3, -1},
      {4,
       {3, 0, kMotion, Bytes(kMotionRegionSize, 1)},
       "LINKDATA3--10: \tCan't locate motion data\n",
       3,
       -1},
      {4, {3, 10, kData, r}, "LINKDATA3-0: Done\n", 3, 0},
  };
  // No case has edition 0, so the first one installs. Cases of one edition stand together, which
  // keeps it to one installation per edition.
  uint32_t installed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    if (installed != c.edition) {
      const uint32_t* counts = EditionEntryCounts(c.edition);
      Install(Installation::WithCounts({counts[0], counts[1], counts[2], counts[3]}));
      installed = c.edition;
    }
    const ArchiveSnapshot pristine = Snapshot();
    Payload p;
    p.edition = c.edition;
    p.records = {c.record};
    const auto result = Run(p);
    const std::string finish = Done(c.line) ? kSuccess : e2e::FailedLine(1, 1);
    EXPECT_EQ(result.output, "Processing patch " + c.line + finish + kPrompt);
    EXPECT_EQ(result.exitCode, e2e::ExitStatusOf(finish));
    ArchiveSnapshot expected = pristine;
    // The check guards the cast below, which would turn -1 into 4294967295. The old offset is the
    // right one because these entries are written in place.
    if (c.writtenEntry >= 0)
      Overwrite(expected, c.part,
                Record(pristine, c.part, static_cast<uint32_t>(c.writtenEntry)).offset,
                c.record.data);
    ExpectArchive(Snapshot(), expected);
    layout_.Write(dir_.path());
  }
}

}  // namespace
