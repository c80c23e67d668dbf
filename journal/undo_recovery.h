// Recovering from a run that the machine stopped: one path for the patch
// run's start, --undo and a run that failed midway.
#pragma once

#include <string>

#include "journal/undo_journal.h"
#include "journal/undo_rollback.h"

// Whether the journal's newest record tells of a run that may have written
// and not finished: an open sealed record, or an unsealed one whose body
// is whole (the archive decides which it was).
bool HasInterruptedRun(const JournalScan& scan);

struct [[nodiscard]] Recovery {
  enum class Outcome {
    kNothing,    // no interrupted run (an unsealed record that never got to
                 // write was dropped)
    kRecovered,  // rolled back and its record dropped
    kRefused,    // the record does not fit the archive now: nothing written
    kDamaged,    // the record would leave an archive no run can open:
                 // nothing written
  };
  Outcome outcome = Outcome::kNothing;
  std::string problem;  // with kRefused and kDamaged
};

// With `journal` open and checked (scan().ok()), and the five archive files
// open for writing: drops a record that never got to write, turns "DONE" an
// open record whose end is on the disk (a finished run, whatever the
// archive holds now: what changed since is another program's), or proves
// the interrupted run's record against the archive and rolls it back. With
// `writeJournal` false the journal itself is left as it is (a dry run).
Recovery RecoverInterruptedRun(UndoJournal& journal, const ArchiveFileSet& files,
                               bool writeJournal);
