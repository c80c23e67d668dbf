// The journal's checked states: with asserts on, a step that starts from a
// state the record's lifecycle does not allow, or a journal whose state
// contradicts itself, stops the program at once instead of writing on a
// wrong belief. Release builds leave the checks out: the tests skip there.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "journal/undo_journal.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/bytes.h"

namespace {

using undo_layout::kFileHeaderLength;
using undo_layout::kFixedLength;

// A small valid record for tests in which its contents do not matter, only where it stands in the
// journal.
UndoRecord SmallRecord() {
  UndoRecord record;
  record.patchName = "Patch.exe";
  record.lengths = {1000, 2000, 3000, 4000, 640};
  record.ranges.push_back({0, 16, authoring::PatternBytes(37, 1)});
  return record;
}

// A journal with one finished run and an interrupted one, as read back.
JournalScan FinishedThenOpen() {
  JournalScan scan;
  scan.version = undo_layout::kFormatVersion;
  JournalSlot done, open;
  done.offset = kFileHeaderLength;
  done.length = kFixedLength;
  done.state = RecordState::kDone;
  // The second slot begins exactly where the first ends, and the valid end and the file length
  // below both fall on its end. The spoiled cases shift one of these by 8 bytes.
  open.offset = done.offset + done.length;
  open.length = kFixedLength + 8;
  open.state = RecordState::kOpen;
  scan.slots = {done, open};
  // One entry for each slot; a third would have no slot to belong to.
  scan.records.resize(2);
  scan.last = UndoRecord{};
  scan.validEnd = scan.fileLength = open.offset + open.length;
  return scan;
}

TEST(RecordStates, AJournalThatContradictsItselfStops) {
#ifdef NDEBUG
  // The skip returns from the test, so nothing below runs where the checks are compiled out.
  GTEST_SKIP() << "asserts are off in this build";
#endif
  // The unspoiled scan has to pass first; otherwise each case below could stop for a reason other
  // than its own change.
  AssertJournalConsistent(FinishedThenOpen());
  const struct {
    const char* name;
    // Changes one thing in an otherwise consistent scan.
    std::function<void(JournalScan&)> spoil;
  } cases[] = {
      {"slots overlap", [](JournalScan& s) { s.slots[1].offset -= 8; }},
      {"a gap between slots", [](JournalScan& s) { s.slots[1].offset += 8; }},
      {"the first slot is not behind the header", [](JournalScan& s) { s.slots[0].offset = 0; }},
      {"an unfinished run that is not the newest",
       [](JournalScan& s) { s.slots[0].state = RecordState::kEnded; }},
      {"a slot that was never sealed",
       [](JournalScan& s) { s.slots[1].state = RecordState::kUnsealed; }},
      {"a slot shorter than a record", [](JournalScan& s) { s.slots[1].length = 64; }},
      {"the valid end short of the slots", [](JournalScan& s) { s.validEnd -= 8; }},
      {"the valid end past the file", [](JournalScan& s) { s.validEnd = s.fileLength + 8; }},
      {"bytes behind an unfinished run", [](JournalScan& s) { s.fileLength += 8; }},
      {"an unsealed body with no bytes for it", [](JournalScan& s) { s.unsealed = UndoRecord{}; }},
      {"more records than slots", [](JournalScan& s) { s.records.resize(3); }},
      {"slots kept from a damaged journal",
       [](JournalScan& s) { s.error = JournalError::kDamaged; }},
      {"records but no header", [](JournalScan& s) { s.version = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that no change carries over into the next.
    JournalScan scan = FinishedThenOpen();
    c.spoil(scan);
    // The statement runs in a child process, so the abort does not end the test program. The
    // child's error output must contain "Assertion", so a crash of another kind does not pass.
    // Where death tests are not supported, nothing is checked here.
    EXPECT_DEATH_IF_SUPPORTED(AssertJournalConsistent(scan), "Assertion");
  }
}

TEST(RecordStates, AStepFromAStateTheLifecycleDoesNotAllowStops) {
#ifdef NDEBUG
  GTEST_SKIP() << "asserts are off in this build";
#endif
  // Stands for the archive state after a run. The steps capture it by reference, so it must
  // outlive the table.
  const JournalDigest after = JournalHashOf(undo_layout::kFormatVersion, "after", 5);
  const struct {
    const char* name;
    // Gets a journal whose one record is still open, and that record's slot. Earlier calls in a
    // step are allowed ones that lead up to the last, which must stop.
    std::function<void(UndoJournal&, JournalSlot&)> step;
  } cases[] = {
      {"undo of a run still open", [](UndoJournal& j, JournalSlot& s) { j.MarkOpen(s); }},
      {"DONE without its end", [](UndoJournal& j, JournalSlot& s) { j.ConfirmDone(s); }},
      {"finishing a run twice",
       [&after](UndoJournal& j, JournalSlot& s) {
         // The first call is the regular end of an open run; the second finds the run already
         // finished.
         j.MarkDone(s, after);
         j.MarkDone(s, after);
       }},
      {"a record behind an unfinished run",
       [](UndoJournal& j, JournalSlot&) { (void)j.Append(SmallRecord()); }},
      {"dropping a record that is not the newest",
       [&after](UndoJournal& j, JournalSlot& s) {
         j.MarkDone(s, after);
         // A copy of the older record's slot. The first run is finished beforehand because a
         // record may not be appended behind an open one.
         const JournalSlot first = s;
         JournalSlot second = j.Append(SmallRecord());
         j.MarkDone(second, after);
         j.DropLast(first);
       }},
      {"dropping a finished run's record without its undo",
       [&after](UndoJournal& j, JournalSlot& s) {
         j.MarkDone(s, after);
         // Only the copy's state is set by hand. A regular undo calls MarkOpen before it drops the
         // record, and this step leaves that out.
         JournalSlot ended = s;
         ended.state = RecordState::kEnded;
         j.DropLast(ended);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    // A new folder and journal file for each case. The journal is declared after the folder and so
    // is destroyed before it.
    UndoJournal journal((dir.path() / "LINKDATA.undo").wstring());
    JournalSlot slot = journal.Append(SmallRecord());
    // Each step counts on starting from an open record; from any other state it could stop for the
    // wrong reason.
    ASSERT_EQ(slot.state, RecordState::kOpen);
    EXPECT_DEATH_IF_SUPPORTED(c.step(journal, slot), "Assertion");
  }
}

}  // namespace
