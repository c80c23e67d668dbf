// The undo journal file: records written, finished, dropped and read back,
// and every way a damaged journal can look, none of which may ever yield a
// record other than the one written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/undo_journal.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/bytes.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::PatternBytes;

// Time, hash, name, first length and range bytes depend on the seed, so records of different seeds
// cannot pass for each other. The ranges cover a length that is no multiple of 8, the index file,
// and an empty range.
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
  EXPECT_EQ(a.time, b.time);
  EXPECT_EQ(a.patchHash, b.patchHash);
  EXPECT_EQ(a.patchName, b.patchName);
  EXPECT_EQ(a.lengths, b.lengths);
  // A failed assertion leaves this helper only, before the loop could index past the shorter list;
  // the calling test goes on.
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
    // The bytes go to a second file, so scanning a damaged copy never disturbs the journal at
    // Path().
    const fs::path path = dir_.path() / "scanned.undo";
    authoring::WriteFile(path, bytes);
    CFile file;
    EXPECT_TRUE(file.Open(path.wstring().c_str(), CFile::modeRead | CFile::shareDenyNone));
    return ScanJournal(file);
  }

  // A journal of a finished run followed by an interrupted one.
  Bytes FinishedThenOpen() {
    // Append works here without OpenExisting and starts the file. The second record is never
    // marked done, which is what an interrupted run leaves. The journal is closed before its bytes
    // are read.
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
  const Sha256Digest afterHash_ = Sha256Of("after", 5);
};

TEST_F(UndoJournalFile, RecordsRoundTrip) {
  {
    // The inner scope closes this journal, so the second object below has to learn everything from
    // the file.
    UndoJournal journal(Path());
    EXPECT_EQ(journal.OpenExisting(), UndoJournal::Opened::kMissing);
    JournalSlot slot = journal.Append(first_);
    journal.MarkDone(slot, afterHash_);
    journal.Append(second_);
  }
  UndoJournal journal(Path());
  ASSERT_EQ(journal.OpenExisting(), UndoJournal::Opened::kOpened);
  const JournalScan& scan = journal.scan();
  ASSERT_TRUE(scan.ok()) << scan.problem;
  EXPECT_FALSE(scan.HasCutTail());
  ASSERT_EQ(scan.slots.size(), 2u);
  EXPECT_TRUE(scan.slots[0].done);
  EXPECT_EQ(scan.slots[0].afterHash, afterHash_);
  EXPECT_FALSE(scan.slots[1].done);
  // Slots give the place and state of each record, while last holds the contents of the newest
  // one. The older record can be compared only after the newer has been dropped.
  ASSERT_TRUE(scan.last);
  ExpectSameRecord(*scan.last, second_);
  EXPECT_EQ(scan.slots[0].offset % 8, 0u);
  EXPECT_EQ(scan.slots[1].offset % 8, 0u);

  // Dropping the newest leaves the older one, which reads back whole.
  journal.DropLast(scan.slots[1]);
  // Closing and opening again scans the file anew, so the checks see what was really written. The
  // reference scan is not used beyond this point.
  journal.Close();
  ASSERT_EQ(journal.OpenExisting(), UndoJournal::Opened::kOpened);
  ASSERT_EQ(journal.scan().slots.size(), 1u);
  ExpectSameRecord(*journal.scan().last, first_);

  // An undo under way turns it back to open; dropping it removes the file.
  JournalSlot slot = journal.scan().slots[0];
  // The slot is a copy, taken from the scan before the journal is closed and scanned again.
  journal.MarkOpen(slot);
  journal.Close();
  ASSERT_EQ(journal.OpenExisting(), UndoJournal::Opened::kOpened);
  EXPECT_FALSE(journal.scan().slots[0].done);
  journal.DropLast(journal.scan().slots[0]);
  EXPECT_FALSE(fs::exists(dir_.path() / "LINKDATA.undo"));
}

TEST_F(UndoJournalFile, AppendDropsACutRecordFirst) {
  const Bytes undisturbed = FinishedThenOpen();
  Bytes bytes = undisturbed;
  const uint64_t secondAt = ScanBytes(bytes).slots[1].offset;
  // 50 bytes of the second record remain: its 4-byte state word, the 36 bytes of end state and a
  // little more.
  bytes.resize(secondAt + 50);
  authoring::WriteFile(dir_.path() / "LINKDATA.undo", bytes);

  UndoJournal journal(Path());
  // Opening comes before appending, since the scan finds where the valid records end. A cut tail
  // is reported but is no error, and the new record takes its place at the same offset.
  ASSERT_EQ(journal.OpenExisting(), UndoJournal::Opened::kOpened);
  ASSERT_TRUE(journal.scan().ok());
  EXPECT_TRUE(journal.scan().HasCutTail());
  const JournalSlot slot = journal.Append(second_);
  EXPECT_EQ(slot.offset, secondAt);
  journal.Close();
  EXPECT_EQ(Contents(), undisturbed) << "the same as an undisturbed append";
}

TEST_F(UndoJournalFile, CutAtEveryLength) {
  const Bytes whole = FinishedThenOpen();
  const JournalScan full = ScanBytes(whole);
  ASSERT_TRUE(full.ok());
  // The first record ends where the second begins, as nothing lies between records.
  const uint64_t firstEnd = full.slots[1].offset;
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const JournalScan scan = ScanBytes(Bytes(whole.begin(), whole.begin() + cut));
    // The file header takes 16 bytes and the state word the next 4. With up to 19 bytes the word
    // is incomplete and the record may be one cut while being appended; from 20 on it reads as
    // finished.
    if (cut > 16 + 3 && cut < firstEnd) {
      // The finished record cannot have been cut by its own run.
      EXPECT_EQ(scan.error, JournalError::kDamaged);
      EXPECT_TRUE(scan.slots.empty());
      continue;
    }
    ASSERT_TRUE(scan.ok()) << scan.problem;
    const size_t kept = cut < firstEnd ? 0 : 1;
    ASSERT_EQ(scan.slots.size(), kept);
    // validEnd is the last boundary the cut leaves intact: a cut at 5 gives 0, one at 18 gives 16,
    // and one inside the second record gives firstEnd. A cut exactly on a boundary, or an empty
    // file, leaves no tail.
    EXPECT_EQ(scan.validEnd, kept == 1 ? firstEnd : cut < 16 ? 0 : 16);
    EXPECT_EQ(scan.HasCutTail(), cut != 0 && cut != 16 && cut != firstEnd);
    if (kept == 1) ExpectSameRecord(*scan.last, first_);
  }
}

TEST_F(UndoJournalFile, EveryFlippedByte) {
  const Bytes whole = FinishedThenOpen();
  const JournalScan full = ScanBytes(whole);
  ASSERT_TRUE(full.ok());
  const uint64_t secondAt = full.slots[1].offset;
  for (size_t at = 0; at < whole.size(); ++at) {
    // The lowest and the highest bit of each byte are flipped in turn, one to a scan.
    for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " mask " + std::to_string(mask));
      Bytes bytes = whole;
      bytes[at] ^= mask;
      const JournalScan scan = ScanBytes(bytes);
      // Bytes 8 to 11 hold the version, which has an error of its own, so that a journal of
      // another version is not taken for a damaged one.
      if (at >= 8 && at < 12) {
        EXPECT_EQ(scan.error, JournalError::kUnsupportedVersion);
      } else if (at < secondAt) {
        // Header and finished record: every byte is checked.
        EXPECT_EQ(scan.error, JournalError::kDamaged);
      } else if (at >= secondAt + 4 && at < secondAt + 40) {
        // The end state of an open record is not in force yet.
        ASSERT_TRUE(scan.ok());
        // The 36 bytes behind the state word go unchecked while the record is open, so both
        // records stay and the newest reads back unchanged.
        ASSERT_EQ(scan.slots.size(), 2u);
        ExpectSameRecord(*scan.last, second_);
      } else if (scan.ok()) {
        // Anything else in the open record: at most dropped as cut short.
        ASSERT_EQ(scan.slots.size(), 1u);
        // The scan falls back to the end of the finished record, as it does for a tail that was
        // cut.
        EXPECT_EQ(scan.validEnd, secondAt);
        ExpectSameRecord(*scan.last, first_);
      } else {
        EXPECT_EQ(scan.error, JournalError::kDamaged);
      }
      if (!scan.ok()) {
        // A failed scan hands out nothing, not even the records it read before reaching the
        // damage.
        EXPECT_TRUE(scan.slots.empty() && !scan.last);
      }
    }
  }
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
    // The version is a 4-byte word at byte 8, behind the first 8 bytes of the header.
    std::memcpy(&b[8], &v, 4);
    return b;
  };
  Bytes trailing = whole;
  trailing.push_back(0);
  Bytes openFirst = whole;
  // Byte 16 is the state word of the first record. Only the newest record may be open, so the same
  // word that is valid in the second record is damage here.
  std::memcpy(&openFirst[16], "OPEN", 4);
  // A short header is compared as far as it goes: three foreign bytes are damage, while the first
  // three bytes of a real header pass as a cut one.
  const std::vector<Case> cases = {
      {"version 0", withVersion(0), JournalError::kUnsupportedVersion},
      {"version 2", withVersion(2), JournalError::kUnsupportedVersion},
      {"another file's bytes", PatternBytes(300, 7), JournalError::kDamaged},
      {"a header that is not ours, cut", Bytes{'P', 'K', 3}, JournalError::kDamaged},
      {"an open record that is not the newest", openFirst, JournalError::kDamaged},
      {"a stray byte behind the newest record", trailing, JournalError::kDamaged},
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

// A rewrite of the state word that failed halfway leaves part of "DONE"
// over part of "OPEN": the run was being marked finished, and counts as
// open; any other word is damage.
TEST_F(UndoJournalFile, AStateWordTornBetweenOpenAndDone) {
  Bytes whole = FinishedThenOpen();
  // Without this the torn record would be an open one with another behind it, which is damage in
  // its own right.
  whole.resize(ScanBytes(whole).slots[1].offset);  // the finished record alone
  // "DO" comes from DONE and "EN" from OPEN, each letter in its own place. X stands at the fourth
  // place of neither word, so "DOEX" cannot come from such a rewrite.
  std::memcpy(&whole[16], "DOEN", 4);
  JournalScan scan = ScanBytes(whole);
  ASSERT_TRUE(scan.ok()) << scan.problem;
  ASSERT_EQ(scan.slots.size(), 1u);
  EXPECT_FALSE(scan.slots[0].done);
  std::memcpy(&whole[16], "DOEX", 4);
  EXPECT_EQ(ScanBytes(whole).error, JournalError::kDamaged);
}

TEST(UndoJournalFormat, HashBeforeCoversLengthsAndBytes) {
  const UndoRecord a = SampleRecord(1);
  UndoRecord b = a;
  // One length or one bit of the saved bytes is enough to change the hash, so a state that differs
  // in either is told apart.
  b.lengths[4] += 1;
  UndoRecord c = a;
  c.ranges[0].bytes[3] ^= 1;
  EXPECT_NE(StateHashBefore(a), StateHashBefore(b));
  EXPECT_NE(StateHashBefore(a), StateHashBefore(c));
  // Encoded records fill whole multiples of 8 bytes. With the first at byte 16, that keeps each
  // following record at an offset divisible by 8.
  EXPECT_EQ(EncodeUndoRecord(a).size() % 8, 0u);
}

}  // namespace
