// Taking back a recorded run that is not the newest, when no later run
// changed anything it saved: its saved bytes and index records go back,
// every other run's entries stay as they are.
//
// The later runs' records are rewritten so that each still proves its own
// undo. A later run's record says what the archive was before it (the
// index's hash, the files' lengths) and as it left it (the after-hash);
// both held the taken-back run's writes. The run's appended copies stay in
// their parts as unreferenced bytes while a later run appended behind
// them: the first later run that did then counts them as its own growth
// (its lengths before become those of the taken-back run), so that
// whichever run goes last cuts them off, and once every run is undone the
// parts are their original length. A part no later run grew is cut back
// at once, and the later runs' lengths with it.
//
// Crash safety: the new journal is written to a file of its own, flushed
// and renamed over the old one, before any archive byte changes. It holds
// the records before the taken-back run as they were, the later ones
// rewritten, and last the taken-back run as an open record that restores
// its saved ranges and cuts the parts as above: exactly an interrupted
// run, which the normal recovery rolls back and drops. A crash before the
// rename leaves the old journal over the untouched archive; one after it
// leaves the new journal, whose open record the next run (or --undo)
// completes.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "journal/undo_journal.h"
#include "journal/undo_rollback.h"

// The later runs (from `run` + 1 on) that changed what run `run` of
// `records` saved: a saved range of theirs overlaps one of its, or lies in
// what it appended to a part. Positions in `records`.
std::vector<size_t> RunsHoldingEntriesOf(const std::vector<UndoRecord>& records, size_t run);

struct OutOfOrderUndo {
  std::vector<UndoRecord> later;          // runs run+1.., rewritten
  std::vector<JournalDigest> laterAfter;  // their after-hashes
  // Their patch digests at the end (format 4): the same patches, kept.
  std::vector<JournalDigest> laterPatch;
  UndoRecord takeBack;  // the open record that undoes the run
};

// Works out the rewrite for taking back run `run` (not the newest) of the
// journal's records, all installed, with no later run holding its
// entries. Reads `files` only.
OutOfOrderUndo PlanOutOfOrderUndo(const JournalScan& scan, size_t run, const ArchiveFileSet& files);

// The plan that only removes run `run`'s record (a run no longer
// installed): the later records as they are, except that a range one of
// them saved where the removed run had saved the same range now holds the
// removed run's saved bytes, the ones from before either run.
OutOfOrderUndo PlanRecordRemoval(const JournalScan& scan, size_t run);

// Writes the journal that `plan` makes of `journal`'s (the records before
// `run` copied as they are), then closes `journal`, renames the new file
// over it, flushes the folder and opens it again: its newest record is
// then the open `takeBack`, for RecoverInterruptedRun. Raises
// CFileException when a step fails; before the rename the old journal is
// left as it was. `dropOnly` leaves out the take-back record: the run is
// only removed from the journal (a run no longer installed).
void RewriteJournal(UndoJournal& journal, size_t run, const OutOfOrderUndo& plan,
                    bool dropOnly = false);
