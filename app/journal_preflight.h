// The undo journal's part in an operation, asked before the operation
// writes its first archive byte: a journal step that fails halfway (after
// the archive changed) leaves a record that cannot be closed or removed,
// so an operation that could not take every step refuses at the start.
#pragma once

#include <string>

#include "journal/undo_journal.h"

// Whether every step the journal may need from now on can be taken in its
// folder: adding its name (creating it), removing it (once its last record
// is undone), and flushing the folder after either. Writing and cutting the
// file itself need nothing more: an existing journal is opened for writing
// before this is asked, and a new one is created so. Asks the system only;
// the same answer holds in a dry run. Empty when every step can be taken;
// otherwise the reason to give after "Can't open LINKDATA.undo", which
// names the folder's rights that are missing.
std::wstring JournalStepsProblem(const UndoJournal& journal);
