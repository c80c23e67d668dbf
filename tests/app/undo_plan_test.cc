// Planning what a run may change, and rolling a real application of
// records back byte for byte with the record captured before it.
#include "tests/app/undo_fixture.h"

namespace {

using namespace undo_testing;
using UndoPlan = UndoFixture;

TEST_F(UndoPlan, RangesEachRecordMayWrite) {
  const uint32_t motionEntrySize = static_cast<uint32_t>(
      EntrySpec::Motion(PatternBytes(kMotionRegionSize, 2), 3, PatternBytes(20, 3)).stored.size());
  struct Case {
    const char* what;
    uint32_t edition;
    PayloadRecord record;
    std::vector<ArchiveRange> expected;  // offsets of entries filled in below
  };
  const std::vector<Case> cases = {
      {"in-place data: the whole entry",
       1,
       {1, 4, kData, PatternBytes(64, 0)},
       {{1, OffsetOf(1, 4), 64}}},
      {"in-place motion: the whole entry",
       1,
       {1, 2, kMotion, PatternBytes(kMotionRegionSize, 0)},
       {{1, OffsetOf(1, 2), motionEntrySize}}},
      {"compressed data: its index record",
       1,
       {1, 1, kData, PatternBytes(1000, 0)},
       {{kIndexFileNumber, RecordAt(1, 1), 32}}},
      {"compressed motion: its index record",
       1,
       {1, 3, kMotion, PatternBytes(kMotionRegionSize, 0)},
       {{kIndexFileNumber, RecordAt(1, 3), 32}}},
      {"the part start", 1, {1, 0, kData, PatternBytes(40, 0)}, {{1, 0, 40}}},
      {"resize to another length: its index record",
       1,
       {1, 4, kData, PatternBytes(80, 0), std::nullopt, true},
       {{kIndexFileNumber, RecordAt(1, 4), 32}}},
      {"resize to the entry's length: the whole entry, written in place",
       1,
       {1, 4, kData, PatternBytes(64, 0), std::nullopt, true},
       {{1, OffsetOf(1, 4), 64}}},
      {"resize of a compressed entry: its index record",
       1,
       {1, 1, kData, PatternBytes(1000, 0), std::nullopt, true},
       {{kIndexFileNumber, RecordAt(1, 1), 32}}},
      {"wrong length: still planned",
       1,
       {0, 2, kData, PatternBytes(7, 0)},
       {{0, OffsetOf(0, 2), 48}}},
      {"index beyond the part: nothing", 1, {1, 5, kData, PatternBytes(64, 0)}, {}},
      {"unsupported type: nothing", 1, {1, 4, 7, PatternBytes(64, 0)}, {}},
      {"no data: nothing", 1, {1, 4, kData, {}}, {}},
      {"edition 2 moves part 2's index by one",
       2,
       {2, 1, kData, PatternBytes(48, 0)},
       {{2, OffsetOf(2, 2), 48}}},
      {"edition 4 moves part 3's index past the part: nothing",
       4,
       {3, 1, kData, PatternBytes(48, 0)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    authoring::Payload payload;
    payload.edition = c.edition;
    payload.records = {c.record};
    LoadPatch(payload);
    const auto planned = Plan(c.edition);
    // What the run's preflight asks before it opens the index for writing.
    const bool rewritesIndex =
        std::any_of(c.expected.begin(), c.expected.end(),
                    [](const ArchiveRange& r) { return r.file == kIndexFileNumber; });
    EXPECT_EQ(
        MayRewriteIndexRecord(views_, loaded_.records.get(), loaded_.header.recordCount, c.edition),
        rewritesIndex);
    ASSERT_EQ(planned.size(), c.expected.size());
    for (size_t i = 0; i < planned.size(); ++i) {
      EXPECT_EQ(planned[i].file, c.expected[i].file);
      EXPECT_EQ(planned[i].offset, c.expected[i].offset);
      EXPECT_EQ(planned[i].length, c.expected[i].length);
    }
  }
}

// Each saved range stays one entry, which a rollback proves: a range inside
// another is left out, ranges that overlap in part are saved each.
TEST_F(UndoPlan, CaptureClipsRangesAndLeavesOutContainedOnes) {
  const uint64_t part0 = pristine_.files[0].size();
  const UndoRecord record = CaptureUndoRecord(
      {{0, 10, 20}, {0, 0, 16}, {0, 20, 5}, {0, part0 - 4, 100}, {0, part0 + 8, 4}, {2, 0, 0}},
      files_);
  for (unsigned f = 0; f < kArchiveFileCount; ++f)
    EXPECT_EQ(record.lengths[f], pristine_.files[f].size()) << f;
  ASSERT_EQ(record.ranges.size(), 3u);
  EXPECT_EQ(record.ranges[0].offset, 0u);
  EXPECT_EQ(record.ranges[0].bytes,
            Bytes(pristine_.files[0].begin(), pristine_.files[0].begin() + 16));
  EXPECT_EQ(record.ranges[1].offset, 10u);
  EXPECT_EQ(record.ranges[1].bytes,
            Bytes(pristine_.files[0].begin() + 10, pristine_.files[0].begin() + 30));
  EXPECT_EQ(record.ranges[2].offset, part0 - 4);
  EXPECT_EQ(record.ranges[2].bytes, Bytes(pristine_.files[0].end() - 4, pristine_.files[0].end()));
}

// Index records saved from the index as read hold the bytes the file
// holds, the same record a read would make; parts' ranges still read.
TEST_F(UndoPlan, IndexRecordsAreSavedFromTheIndexAsRead) {
  LoadPatch(MixedPayload());
  const UndoRecord read = CaptureUndoRecord(Plan(1), files_);
  UndoRecord taken = PointUndoRecord(Plan(1), files_);
  TakeIndexRecordsFrom(views_.index, taken);
  ASSERT_EQ(taken.ranges.size(), read.ranges.size());
  size_t fromIndex = 0;
  for (size_t r = 0; r < taken.ranges.size(); ++r) {
    SCOPED_TRACE(r);
    const SavedRange& range = taken.ranges[r];
    EXPECT_EQ(range.in == nullptr, range.file == kIndexFileNumber);
    if (range.in != nullptr) continue;
    ++fromIndex;
    EXPECT_EQ(range.bytes, read.ranges[r].bytes);
    EXPECT_EQ(range.offset, read.ranges[r].offset);
  }
  EXPECT_EQ(fromIndex, 2u) << "the index records of 1/1 and 1/3";
  EXPECT_EQ(StateHashBefore(taken), StateHashBefore(read));
}

TEST_F(UndoPlan, RollBackRestoresARunByteForByte) {
  LoadPatch(MixedPayload());
  const UndoRecord record = CaptureUndoRecord(Plan(1), files_);
  const Sha256Digest before = StateHashBefore(record);
  EXPECT_EQ(ArchiveStateHash(record, files_), before);

  Apply();
  const auto patched = Snapshot();
  ASSERT_NE(patched, pristine_);
  EXPECT_GT(patched.files[1].size(), pristine_.files[1].size()) << "two expansions";
  EXPECT_NE(ArchiveStateHash(record, files_), before);

  // Index records of 1/1 and 1/3, entries 1/2, 1/4 and 0/1.
  EXPECT_EQ(RollBack(record, files_), 5u);
  EXPECT_EQ(Snapshot(), pristine_);
  EXPECT_EQ(ArchiveStateHash(record, files_), before);
  EXPECT_EQ(RollBack(record, files_), 0u) << "a second rollback has nothing left to do";
  EXPECT_EQ(Snapshot(), pristine_);
}

TEST_F(UndoPlan, RollBackFinishesAHalfDoneRun) {
  LoadPatch(MixedPayload());
  const UndoRecord record = CaptureUndoRecord(Plan(1), files_);
  Apply();
  // A run cut short in the middle of rolling back, or of writing: half an
  // entry rewritten, an index record restored, junk behind a part.
  Bytes junk = PatternBytes(32, 99);
  views_[1].file().Seek(static_cast<int64_t>(OffsetOf(1, 4)), CFile::begin);
  views_[1].file().Write(junk.data(), 30);
  index_.Seek(static_cast<int64_t>(RecordAt(1, 1)), CFile::begin);
  index_.Write(pristine_.files[4].data() + RecordAt(1, 1), 32);
  views_[2].file().SeekToEnd();
  views_[2].file().Write(junk.data(), 32);

  RollBack(record, files_);
  EXPECT_EQ(Snapshot(), pristine_);
}

TEST_F(UndoPlan, ARunThatChangesNothingKeepsTheHash) {
  // The same bytes as stored, and records that all fail.
  authoring::Payload payload;
  payload.records = {
      {1, 4, kData,
       Bytes(pristine_.files[1].begin() + static_cast<ptrdiff_t>(OffsetOf(1, 4)),
             pristine_.files[1].begin() + static_cast<ptrdiff_t>(OffsetOf(1, 4)) + 64)},
      {1, 4, kData, PatternBytes(63, 1)},
      {1, 9, kData, PatternBytes(63, 1)},
  };
  LoadPatch(payload);
  const UndoRecord record = CaptureUndoRecord(Plan(1), files_);
  Apply();
  EXPECT_EQ(Snapshot(), pristine_);
  EXPECT_EQ(ArchiveStateHash(record, files_), StateHashBefore(record));
}

}  // namespace

namespace {

// The by-record digest taken from the reads a run makes, in whatever order
// and however they go, is the patch file's: a read that does not give a
// record's stored bytes whole from its first is not believed, and what no
// read gave is read at the end.
TEST_F(UndoPlan, DigestFromTheRunsReadsIsThePatchFiles) {
  LoadPatch(MixedPayload());
  const PatchHeader& header = loaded_.header;
  const PatchRecord* records = loaded_.records.get();
  const JournalDigest expected =
      PatchDigest(undo_layout::kFormatVersionPatchAtEnd, patch_, header, records);
  const auto stored = [&](uint32_t r) {
    Bytes bytes(StoredDataLength(records[r]));
    patch_.Seek(records[r].dataOffset, CFile::begin);
    patch_.ReadExactly(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
  };
  // How each record with data is read: whole, in two pieces, cut short, or
  // twice by one reader.
  enum class Read { kNone, kWhole, kPieces, kCut, kTwice };
  const struct {
    const char* what;
    Read how;
    bool newestFirst;
  } cases[] = {
      {"nothing read: all at the end", Read::kNone, false},
      {"each whole, in table order", Read::kWhole, false},
      {"each whole, last first", Read::kWhole, true},
      {"each in two pieces", Read::kPieces, true},
      {"each cut short", Read::kCut, false},
      {"each twice by one reader", Read::kTwice, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PatchDataDigests digests(HashAlgorithm::kXxh3_128, header, records);
    for (uint32_t n = 0; n < header.recordCount; ++n) {
      const uint32_t r = c.newestFirst ? header.recordCount - 1 - n : n;
      const Bytes bytes = stored(r);
      if (bytes.empty() || c.how == Read::kNone) continue;
      PatchDataDigests::Reading reading = digests.Read(r);
      const uint32_t all = static_cast<uint32_t>(bytes.size());
      switch (c.how) {
        case Read::kWhole:
          reading.Take(bytes.data(), all);
          break;
        case Read::kPieces:
          reading.Take(bytes.data(), all / 2);
          reading.Take(bytes.data() + all / 2, all - all / 2);
          break;
        case Read::kCut:
          reading.Take(bytes.data(), all - 1);
          break;
        case Read::kTwice:
          reading.Take(bytes.data(), all);
          reading.Take(bytes.data(), all);
          break;
        default:
          break;
      }
    }
    EXPECT_EQ(digests.Finish(patch_), expected);
  }
  // A reader handed other bytes than the file's makes another digest: the
  // run's reads are what the end vouches for.
  PatchDataDigests wrong(HashAlgorithm::kXxh3_128, header, records);
  for (uint32_t r = 0; r < header.recordCount; ++r) {
    Bytes bytes = stored(r);
    if (bytes.empty()) continue;
    bytes[0] ^= 1;
    wrong.Read(r).Take(bytes.data(), static_cast<uint32_t>(bytes.size()));
    break;
  }
  EXPECT_NE(wrong.Finish(patch_), expected);
}

// The digest a checked payload gets while its data is checked is the one
// the patch file alone gives (what --undo PATCH looks for), in the form of
// every journal format; the forms differ.
TEST_F(UndoPlan, DigestTakenWhileCheckingIsThePatchDigest) {
  LoadPatch(MixedPayload());
  std::vector<JournalDigest> digests;
  for (const uint32_t version :
       {undo_layout::kFormatVersionSha256, undo_layout::kFormatVersionXxh128,
        undo_layout::kFormatVersionPatchAtEnd}) {
    SCOPED_TRACE(version);
    const PayloadCheck check = CheckPayload(patch_, loaded_.header, loaded_.records.get(),
                                            JournalPatchDigestKind(version));
    ASSERT_TRUE(check.intact && check.checked);
    ASSERT_TRUE(check.digest.has_value());
    EXPECT_EQ(*check.digest, PatchDigest(version, patch_, loaded_.header, loaded_.records.get()));
    digests.push_back(*check.digest);
  }
  EXPECT_NE(digests[0], digests[1]);
  EXPECT_NE(digests[1], digests[2]);
  EXPECT_FALSE(
      CheckPayload(patch_, loaded_.header, loaded_.records.get(), std::nullopt, true).digest);
}

}  // namespace
