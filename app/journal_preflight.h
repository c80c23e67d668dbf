// The undo journal's part in an operation, asked before the operation
// writes its first archive byte: a journal step that fails halfway (after
// the archive changed) leaves a record that cannot be closed or removed,
// so an operation that could not take every step refuses at the start.
#pragma once

#include "archive/undo_journal.h"

// Whether every step the journal may need from now on can be taken in its
// folder: adding its name (creating it), removing it (once its last record
// is undone), and flushing the folder after either. Writing and cutting the
// file itself need nothing more: an existing journal is opened for writing
// before this is asked, and a new one is created so. Asks the system only;
// the same answer holds in a dry run.
bool JournalStepsPossible(const UndoJournal& journal);

// In a dry run, which writes no journal: notes that the real run would
// append `record` to it, for the space the run needs.
void ExpectJournalGrowth(const UndoJournal& journal, const UndoRecord& record);
