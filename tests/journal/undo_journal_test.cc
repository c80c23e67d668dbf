// The undo journal file: records written, finished, dropped and read back,
// and every way a damaged journal can look, none of which may ever yield a
// record other than the one written.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "hash/file_range_hash.h"
#include "journal/state_hash.h"
#include "journal/undo_journal.h"
#include "journal/undo_rollback.h"
#include "tests/support/bit_sweep.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/bytes.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::PatternBytes;

UndoRecord SampleRecord(uint32_t seed) {
  UndoRecord record;
  record.time = 1'797'000'000 + seed;
  record.patchHash = Sha256Of(&seed, sizeof seed);
  record.patchName = "Patch-" + std::to_string(seed) + ".exe";
  record.lengths = {1000 + seed, 2000, 3000, 4000, 640};
  record.ranges.push_back({0, 16, PatternBytes(37, seed)});
  record.ranges.push_back({kIndexFileNumber, 64, PatternBytes(32, seed + 1)});
  record.ranges.push_back({3, 0, {}});
  return record;
}

void ExpectSameRecord(const UndoRecord& a, const UndoRecord& b) {
  EXPECT_EQ(a.version, b.version);
  EXPECT_EQ(a.time, b.time);
  EXPECT_EQ(a.patchHash, b.patchHash);
  EXPECT_EQ(a.patchName, b.patchName);
  EXPECT_EQ(a.lengths, b.lengths);
  ASSERT_EQ(a.ranges.size(), b.ranges.size());
  for (size_t i = 0; i < a.ranges.size(); ++i) {
    EXPECT_EQ(a.ranges[i].file, b.ranges[i].file);
    EXPECT_EQ(a.ranges[i].offset, b.ranges[i].offset);
    EXPECT_EQ(a.ranges[i].bytes, b.ranges[i].bytes);
  }
}

class UndoJournalFile : public testing::Test {
 protected:
  std::wstring Path() const { return (dir_.path() / "LINKDATA.undo").wstring(); }
  Bytes Contents() const { return authoring::ReadFile(dir_.path() / "LINKDATA.undo"); }

  JournalScan ScanBytes(const Bytes& bytes) {
    const fs::path path = dir_.path() / "scanned.undo";
    authoring::WriteFile(path, bytes);
    CFile file;
    EXPECT_TRUE(file.Open(path.wstring().c_str(), CFile::modeRead | CFile::shareDenyNone));
    return ScanJournal(file);
  }

  // A journal of a finished run followed by an interrupted one.
  Bytes FinishedThenOpen() {
    UndoJournal journal(Path());
    JournalSlot first = journal.Append(first_);
    journal.MarkDone(first, afterHash_);
    journal.Append(second_);
    journal.Close();
    return Contents();
  }

  testing_support::TempDir dir_;
  const UndoRecord first_ = SampleRecord(1);
  const UndoRecord second_ = SampleRecord(2);
  // Digests of the journal's hash: in format 4 the end holds 16 bytes of each.
  const JournalDigest afterHash_ = JournalHashOf(undo_layout::kFormatVersion, "after", 5);
  const JournalDigest patchAtEnd_ = JournalHashOf(undo_layout::kFormatVersion, "patch", 5);
};

TEST_F(UndoJournalFile, RecordsRoundTrip) {
  {
    UndoJournal journal(Path());
    EXPECT_EQ(journal.OpenExisting(), UndoJournal::Opened::kMissing);
    JournalSlot slot = journal.Append(first_);
    journal.MarkDone(slot, afterHash_, patchAtEnd_);
    journal.Append(second_);
  }
  UndoJournal journal(Path());
  ASSERT_EQ(journal.OpenExisting(), UndoJournal::Opened::kOpened);
  const JournalScan& scan = journal.scan();
  ASSERT_TRUE(scan.ok()) << scan.problem;
  EXPECT_FALSE(scan.HasUnsealedTail());
  ASSERT_EQ(scan.slots.size(), 2u);
  EXPECT_EQ(scan.slots[0].state, RecordState::kDone);
  EXPECT_EQ(scan.slots[0].afterHash, afterHash_);
  EXPECT_EQ(scan.slots[0].patchDigest, patchAtEnd_);
  // The finished run names its patch by the end's digest; the open one by none.
  EXPECT_EQ(RecordedPatchDigest(scan, 0), patchAtEnd_);
  EXPECT_EQ(RecordedPatchDigest(scan, 1), std::nullopt);
  EXPECT_EQ(scan.slots[1].state, RecordState::kOpen);
  ASSERT_TRUE(scan.last);
  ExpectSameRecord(*scan.last, second_);
  EXPECT_EQ(scan.slots[0].offset % 8, 0u);
  EXPECT_EQ(scan.slots[1].offset % 8, 0u);

  // Dropping the newest leaves the older one, which reads back whole.
  journal.DropLast(scan.slots[1]);
  journal.Close();
  ASSERT_EQ(journal.OpenExisting(), UndoJournal::Opened::kOpened);
  ASSERT_EQ(journal.scan().slots.size(), 1u);
  ExpectSameRecord(*journal.scan().last, first_);

  // An undo under way turns it back to open; dropping it removes the file.
  JournalSlot slot = journal.scan().slots[0];
  journal.MarkOpen(slot);
  journal.Close();
  ASSERT_EQ(journal.OpenExisting(), UndoJournal::Opened::kOpened);
  EXPECT_EQ(journal.scan().slots[0].state, RecordState::kOpen);
  journal.DropLast(journal.scan().slots[0]);
  EXPECT_FALSE(fs::exists(dir_.path() / "LINKDATA.undo"));
}

TEST_F(UndoJournalFile, AppendDropsACutRecordFirst) {
  const Bytes undisturbed = FinishedThenOpen();
  const uint64_t secondAt = ScanBytes(undisturbed).slots[1].offset;
  // The second record as its body went out, before the seal: cut short.
  Bytes bytes(undisturbed.begin(), undisturbed.begin() + secondAt);
  const Bytes body = EncodeUndoRecord(second_);
  bytes.insert(bytes.end(), body.begin(), body.begin() + 200);
  authoring::WriteFile(dir_.path() / "LINKDATA.undo", bytes);

  UndoJournal journal(Path());
  ASSERT_EQ(journal.OpenExisting(), UndoJournal::Opened::kOpened);
  ASSERT_TRUE(journal.scan().ok());
  EXPECT_TRUE(journal.scan().HasUnsealedTail());
  const JournalSlot slot = journal.Append(second_);
  EXPECT_EQ(slot.offset, secondAt);
  journal.Close();
  EXPECT_EQ(Contents(), undisturbed) << "the same as an undisturbed append";
}

// A sealed record was whole on the disk before its run wrote: cut anywhere,
// it is damage. An unsealed one (its seal still zeros) was being written
// when its run stopped, before any archive byte changed: cut anywhere, it
// is dropped, and the records before it stay.
TEST_F(UndoJournalFile, CutAtEveryLength) {
  const Bytes whole = FinishedThenOpen();
  const JournalScan full = ScanBytes(whole);
  ASSERT_TRUE(full.ok());
  const uint64_t firstEnd = full.slots[1].offset;
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const JournalScan scan = ScanBytes(Bytes(whole.begin(), whole.begin() + cut));
    if ((cut > 16 && cut < firstEnd) || cut > firstEnd) {
      EXPECT_EQ(scan.error, JournalError::kDamaged);
      EXPECT_TRUE(scan.slots.empty());
      continue;
    }
    ASSERT_TRUE(scan.ok()) << scan.problem;
    EXPECT_EQ(scan.slots.size(), cut == firstEnd ? 1u : 0u);
  }
  // The open record as it is before its seal, cut at every length.
  Bytes unsealed(whole.begin(), whole.begin() + firstEnd);
  const Bytes body = EncodeUndoRecord(second_);
  unsealed.insert(unsealed.end(), body.begin(), body.end());
  for (size_t cut = firstEnd; cut <= unsealed.size(); ++cut) {
    SCOPED_TRACE("unsealed, cut at " + std::to_string(cut));
    const JournalScan scan = ScanBytes(Bytes(unsealed.begin(), unsealed.begin() + cut));
    ASSERT_TRUE(scan.ok()) << scan.problem;
    ASSERT_EQ(scan.slots.size(), 1u);
    EXPECT_EQ(scan.validEnd, firstEnd);
    ExpectSameRecord(*scan.last, first_);
    // Only the whole body is kept, for the archive to judge.
    EXPECT_EQ(scan.unsealed.has_value(), cut == unsealed.size());
  }
}

// Every single bit of a journal with a finished and an open record: the
// scan never yields another record, and never takes the sealed open
// record for one that was cut while written.
TEST_F(UndoJournalFile, EverySingleBitOfASealedRecord) {
  const Bytes whole = FinishedThenOpen();
  const JournalScan full = ScanBytes(whole);
  ASSERT_TRUE(full.ok());
  const uint64_t secondAt = full.slots[1].offset;
  size_t damaged = 0, same = 0, sealLost = 0;
  for (size_t bit = 0; bit < whole.size() * 8; bit += testing_support::BitSweepStride()) {
    SCOPED_TRACE("bit " + std::to_string(bit));
    Bytes bytes = whole;
    bytes[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    const JournalScan scan = ScanBytes(bytes);
    if (!scan.ok()) {
      EXPECT_TRUE(scan.slots.empty() && !scan.last && !scan.unsealed);
      ++damaged;
      continue;
    }
    ASSERT_GE(bit / 8, secondAt) << "every bit before the open record is checked";
    if (scan.slots.size() == 2) {
      ExpectSameRecord(*scan.last, second_);
      ++same;
    } else {
      // A damaged seal: the body checks out and goes to the archive.
      ASSERT_EQ(scan.slots.size(), 1u);
      ASSERT_TRUE(scan.unsealed);
      ExpectSameRecord(*scan.unsealed, second_);
      ++sealLost;
    }
  }
  EXPECT_GT(damaged, 0u);
  EXPECT_GT(sealLost, 0u);
  EXPECT_GT(same, 0u);  // the open record's end state is not in force yet
}

TEST_F(UndoJournalFile, OtherVersionsAndForeignFiles) {
  const Bytes whole = FinishedThenOpen();
  struct Case {
    const char* what;
    Bytes bytes;
    JournalError expected;
  };
  auto withVersion = [&](uint32_t v) {
    Bytes b = whole;
    std::memcpy(&b[8], &v, 4);
    return b;
  };
  auto withState = [&](size_t record, const char* state) {
    Bytes b = whole;
    std::memcpy(&b[ScanBytes(whole).slots[record].offset + undo_layout::kStateAt], state, 4);
    return b;
  };
  Bytes trailing = whole;
  trailing.push_back(0);
  Bytes zeroedSector = whole;
  std::fill(zeroedSector.begin(), zeroedSector.begin() + std::min<size_t>(512, whole.size()), 0);
  const std::vector<Case> cases = {
      {"version 0", withVersion(0), JournalError::kUnsupportedVersion},
      {"version 1", withVersion(1), JournalError::kUnsupportedVersion},
      {"version 5", withVersion(5), JournalError::kUnsupportedVersion},
      // The checksums of one format never pass as the other's.
      {"records of version 4 under a version 2 header", withVersion(2), JournalError::kDamaged},
      {"another file's bytes", PatternBytes(300, 7), JournalError::kDamaged},
      {"a header that is not ours, cut", Bytes{'P', 'K', 3}, JournalError::kDamaged},
      {"an open record that is not the newest", withState(0, "OPEN"), JournalError::kDamaged},
      {"one byte turns DONE into OONE", withState(0, "OONE"), JournalError::kDamaged},
      {"a state torn between DONE and OPEN", withState(0, "DOEN"), JournalError::kDamaged},
      {"one byte turns OPEN into OPEM", withState(1, "OPEM"), JournalError::kDamaged},
      {"a stray byte behind the newest record", trailing, JournalError::kDamaged},
      {"the first 512 bytes zeroed", zeroedSector, JournalError::kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const JournalScan scan = ScanBytes(c.bytes);
    EXPECT_EQ(scan.error, c.expected) << scan.problem;
    if (!scan.ok()) {
      EXPECT_FALSE(scan.problem.empty());
    }
  }
}

TEST(UndoJournalFormat, HashBeforeCoversLengthsAndBytes) {
  for (const uint32_t version :
       {undo_layout::kFormatVersionSha256, undo_layout::kFormatVersionXxh128,
        undo_layout::kFormatVersionPatchAtEnd}) {
    SCOPED_TRACE(version);
    UndoRecord a = SampleRecord(1);
    a.version = version;
    UndoRecord b = a;
    b.lengths[4] += 1;
    UndoRecord c = a;
    c.ranges[0].bytes[3] ^= 1;
    // The same bytes moved from one range to the next.
    UndoRecord d = a;
    ASSERT_GE(d.ranges.size(), 2u);
    d.ranges[1].bytes.insert(d.ranges[1].bytes.begin(), d.ranges[0].bytes.back());
    d.ranges[0].bytes.pop_back();
    EXPECT_NE(StateHashBefore(a), StateHashBefore(b));
    EXPECT_NE(StateHashBefore(a), StateHashBefore(c));
    EXPECT_NE(StateHashBefore(a), StateHashBefore(d));
    EXPECT_EQ(EncodeUndoRecord(a).size() % 8, 0u);
  }
}

// Saved bytes larger than the pieces records are written and read in: an
// entry saved straight from its part, read back pointing into the journal,
// and restored from there, across every piece boundary.
TEST_F(UndoJournalFile, SavedBytesSpanningSeveralPieces) {
  const uint64_t large = 2 * uint64_t{CFile::kIoChunk} + 12345;
  std::array<CFile, kArchiveFileCount> files;
  ArchiveFileSet set{};
  std::array<Bytes, kArchiveFileCount> pristine;
  for (unsigned f = 0; f < kArchiveFileCount; ++f) {
    pristine[f] = PatternBytes(f == 1 ? large + 64 : 100, 40 + f);
    const fs::path path = dir_.path() / ("file" + std::to_string(f));
    authoring::WriteFile(path, pristine[f]);
    ASSERT_TRUE(
        files[f].Open(path.wstring().c_str(), CFile::modeReadWrite | CFile::shareExclusive));
    set[f] = &files[f];
  }
  UndoRecord pointing = SampleRecord(3);
  for (unsigned f = 0; f < kArchiveFileCount; ++f) pointing.lengths[f] = pristine[f].size();
  pointing.ranges.clear();
  pointing.ranges.push_back(
      {1, 7, {}, &files[1], 7, large});  // ends 3 bytes short of a multiple of 8
  pointing.ranges.push_back(
      {kIndexFileNumber, 32, Bytes(pristine[4].begin() + 32, pristine[4].begin() + 64)});
  UndoRecord holding = pointing;
  LoadSavedBytes(holding);
  ASSERT_EQ(holding.ranges[0].bytes,
            Bytes(pristine[1].begin() + 7, pristine[1].begin() + 7 + large));

  UndoJournal journal(Path(), SavedBytes::kLeaveInFile);
  StateHasher hasher(pointing.version, pointing.lengths);
  journal.Append(pointing, &hasher);
  const JournalDigest before = hasher.Finish();
  EXPECT_EQ(before, StateHashBefore(holding));
  EXPECT_EQ(StateHashBefore(pointing), before);
  journal.Close();
  const Bytes written = Contents();
  const Bytes encoded = EncodeUndoRecord(holding);
  EXPECT_EQ(Bytes(written.begin() + 16 + 64, written.end()),
            Bytes(encoded.begin() + 64, encoded.end()))
      << "the same bytes as a record held whole";
  const auto seal = MakeSeal(
      encoded.size(), JournalHashOf(holding.version, encoded.data() + 144, encoded.size() - 144));
  EXPECT_EQ(Bytes(written.begin() + 16, written.begin() + 16 + 64),
            Bytes(seal.begin(), seal.end()));

  for (SavedBytes saved : {SavedBytes::kLoad, SavedBytes::kLeaveInFile}) {
    UndoJournal reread(Path(), saved);
    ASSERT_EQ(reread.OpenExisting(), UndoJournal::Opened::kOpened);
    ASSERT_TRUE(reread.scan().ok()) << reread.scan().problem;
    ASSERT_TRUE(reread.scan().last);
    const UndoRecord& last = *reread.scan().last;
    EXPECT_EQ(last.ranges[0].in != nullptr, saved == SavedBytes::kLeaveInFile);
    UndoRecord loaded = last;
    LoadSavedBytes(loaded);
    ExpectSameRecord(loaded, holding);

    // Damage on both sides of each piece boundary, and a part grown since.
    Bytes damaged = pristine[1];
    const uint64_t chunk = CFile::kIoChunk;
    for (uint64_t at : {uint64_t{7}, 7 + chunk - 1, 7 + chunk, 7 + 2 * chunk, 7 + large - 1})
      damaged[at] ^= 0x5A;
    damaged.resize(damaged.size() + 999, 1);
    files[1].WriteAt(0, damaged.data(), static_cast<uint32_t>(damaged.size()));
    EXPECT_EQ(RollBack(last, set), 1u);
    files[1].Close();
    EXPECT_EQ(authoring::ReadFile(dir_.path() / "file1"), pristine[1]);
    ASSERT_TRUE(files[1].Open((dir_.path() / "file1").wstring().c_str(),
                              CFile::modeReadWrite | CFile::shareExclusive));
    EXPECT_EQ(ArchiveStateHash(last, set), before);
  }
}

}  // namespace
