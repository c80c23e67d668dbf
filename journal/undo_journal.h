// The undo journal: LINKDATA.undo in the game folder keeps, for every patch
// run there, oldest first, what is needed to put the archive back exactly
// as it was before that run. The record format is in undo_record.h; this
// file holds the journal's life.
//
// File: a 16-byte header ("PTCHUNDO", the format version: 4, or 3 or 2
// from earlier versions, see journal_format.h; zero), then the records
// back to back.
//
// Lifecycle of one run's record: absent, unsealed, open, ended, done,
// dropped; the table of its states and moves is in record_state.h, and
// every step below asserts the move it makes.
//
//   A run that fails midway rolls itself back from its open record and
//   drops it; a run the machine stopped leaves it open, and the next run
//   (or --undo) recovers it through RecoverInterruptedRun: an open record
//   with its end is a finished run and only turned "DONE", whatever the
//   archive holds now; any other open record is rolled back. "DONE" over a
//   cleared end is an undo cut short: open.
//
// Invariants, each held by the tests named after it:
//   1. No archive byte changes before the run's record is sealed on the
//      disk (PowerLossTest.EveryCrashStateKeepsTheArchiveConsistent).
//   2. A sealed record that fails its check, or any record before the
//      newest that is not sealed and done, is damage: nothing is written
//      from it and the journal is left as it is
//      (UndoJournalFile.EverySingleBitOfASealedRecord,
//      UndoRun.DamagedJournalsNeverLeadToAWrite).
//   3. Only a record that was never sealed is dropped: its seal is zeros,
//      or its body checks out and the archive shows that its run never
//      wrote (UndoJournalFile.CutAtEveryLength, CraftedJournalEndToEnd.
//      AnUnsealedRecordIsDroppedWhenTheArchiveIsUntouched, by --undo too:
//      UndoDropsARecordThatWasNeverSealed); a body that
//      checks out under a damaged seal is recovered like any open record
//      (CraftedJournalEndToEnd.AnInterruptedRunComesBackExactly), unless
//      it holds a valid end: a finished run's damaged seal is damage
//      (CraftedJournalEndToEnd.EveryProgramRefusesWithNothingWritten).
//   4. "OPEN" and "DONE" differ in every byte; any other state is damage
//      (UndoJournalFile.OtherVersionsAndForeignFiles).
//   5. No length read from the journal sizes an allocation or a read
//      before the bytes it covers have passed their check, and every check
//      is bounded by the journal file's length
//      (CraftedJournalEndToEnd.EveryProgramRefusesWithNothingWritten, "a
//      seal that claims 2 GiB"; AnUnsealedRecordIsDropped..., a 2 GiB name).
//   6. Before any rollback the record is proved against the archive as it
//      is now (ProveRollback): lengths only grew and the index kept its
//      length, every saved index range is one record, every saved part
//      range lies in an entry of the index as it will be, that index equals
//      the one before the run byte for byte, and a finished record's
//      after-hash matches (CraftedJournalEndToEnd.
//      EveryProgramRefusesWithNothingWritten).
//   7. A run that fails after its first write rolls itself back before the
//      program ends (FaultSweep.EveryIoCallFailsInTurn); one whose record
//      failed to be written cuts it off again
//      (FaultSweep.AJournalRecordThatFailsIsCutOffAtOnce).
//   8. A new journal's header is flushed before anything else is written
//      to it, so a header that reads as zeros with anything behind it is
//      damage (UndoJournalFile.OtherVersionsAndForeignFiles).
//   9. A run whose end was flushed is never rolled back by the next run,
//      "DONE" on the disk or not, whatever the archive holds now: what
//      changed since is another program's, and its undo refuses it as
//      changed since; an undo cut short anywhere is completed by the next
//      run (UndoRun.LostDoneWordAndCutUndo, FinishedRunEndToEnd.
//      AFinishedRunIsNeverRolledBackOverALaterChange,
//      PowerLossTest.EveryCrashStateKeepsTheArchiveConsistent).
//  10. The after-hash a run records, taken from its writes as they went
//      out (write_tap.h), is the one its archive hashes to when read back
//      (WriteTap.AfterHashFromWritesEqualsTheOneReadBack, and every undo
//      and recovery of a finished run in the end-to-end and crash tests).
//  11. A rollback never leaves an archive that a run cannot open
//      (undo_restored_archive.h), and a finished record that saved nothing
//      must have changed nothing; otherwise the record is damage, however
//      well it checks out, and nothing is written (FinishedRunEndToEnd.
//      ForgedRecordsNeverRollBackIntoABrokenArchive).
#pragma once

#include <optional>
#include <string>

#include "archive/archive_files.h"
#include "journal/undo_journal_scan.h"
#include "journal/undo_record.h"
#include "platform/file.h"

// The journal file of a game folder, opened for reading and writing with
// exclusive sharing.
class UndoJournal {
 public:
  explicit UndoJournal(std::wstring path, SavedBytes saved = SavedBytes::kLoad);
  const std::wstring& path() const { return path_; }

  enum class [[nodiscard]] Opened{kOpened, kMissing, kCannotOpen};
  // Opens the journal when it exists, and reads it (raising
  // CFileException when it cannot be read). kCannotOpen leaves the
  // system's error in `error`, when given.
  Opened OpenExisting(CFileException* error = nullptr);
  // Opens the journal, creating it empty when there is none; false when
  // it cannot be, with the failing call's error in `error` (when given)
  // and `creating` telling that the journal was missing and could not be
  // created.
  [[nodiscard]] bool OpenOrCreate(CFileException* error = nullptr, bool* creating = nullptr);
  bool IsOpen() const { return file_.IsOpen(); }
  const JournalScan& scan() const { return scan_; }
  // The journal file while it is open.
  const CFile& file() const { return file_; }
  CFile& file() { return file_; }
  // Reads the open journal again through the file it holds, whatever its
  // name shows now (raising CFileException when it cannot be read).
  void Reread();

  // Drops an unsealed record left at the end, creating nothing.
  void DropUnsealedTail();

  // The format version a record appended now must be in: the file's own,
  // or the current one for a journal that has no header yet. Existing
  // journals keep their version, so that the runs they record can still
  // be undone.
  uint32_t RecordVersion() const;

  // Appends `record` as "OPEN" (opening or creating the file if needed,
  // dropping an unsealed record first): the body and its checksum, a
  // flush, then the seal and a second flush. A new file gets its header
  // flushed (and the folder) before anything else. Raises CFileException
  // when the journal cannot be opened, holds damage, or is in another
  // version than the record. Feeds `before`, when given, the saved ranges
  // from the same pass over their bytes (see EncodeRecord).
  JournalSlot Append(const UndoRecord& record, StateHasher* before = nullptr);
  // The journal file's length once Append(record) is done: what a dry run
  // counts on the disk for it.
  uint64_t LengthAfterAppend(const UndoRecord& record) const;

  // The newest record, open: writes the after-hash (in format 4 with the
  // patch's whole digest beside it) and their check and flushes (the run's
  // commit point, now ended), then turns the record "DONE" without a flush
  // of its own.
  void MarkDone(JournalSlot& slot, const JournalDigest& afterHash,
                const JournalDigest& patchDigest = {});
  // Turns the newest record, ended, "DONE", and flushes.
  void ConfirmDone(JournalSlot& slot);
  // Clears the newest record's end (it is done), flushes, turns it "OPEN"
  // and flushes: an undo that is cut short is then completed by the next
  // run, like an interrupted run.
  void MarkOpen(JournalSlot& slot);

  // Removes the newest record (`slot`: sealed and not ended, or an
  // unsealed one behind the sealed records), and the file with it when it
  // was the only one and its name still refers to it (else the file is cut
  // to its header); flushes.
  void DropLast(const JournalSlot& slot);

  void Close();

 private:
  bool IsNewest(const JournalSlot& slot) const;
  // The scan's slot at `slot`'s offset becomes `slot`: the scan follows the
  // disk.
  void KeepInScan(const JournalSlot& slot);
  void WriteDoneState(JournalSlot& slot, bool flush);
  std::wstring path_;
  SavedBytes saved_;
  CFile file_;
  JournalScan scan_;
  bool created_ = false;  // by this object: the folder needs a flush
};
