// What became of each run the undo journal records.
//
// A run is proved by what it saved: the bytes of every entry it changed in
// place and the index record of every entry it expanded. Its after-hash
// (state_hash.h) digests those ranges as the run left them, the files'
// lengths then and the bytes it appended. Later runs may have overwritten
// some of those ranges; each such later run saved them first, and the
// bytes it saved are the ones this run left. So the archive as a run left
// it is the archive now with every later run rolled back, newest first:
// their saved bytes and index records put back and the files cut to their
// lengths before each. That rollback is done in memory (virtual_archive.h),
// never on the files, and each run is proved against it as an undo proves
// the newest run (ProveRollback):
//
//   installed           the proof holds: its entries are as it, or a later
//                       recorded run that saved them, left them;
//   no longer installed otherwise, when every range it saved holds again
//                       the bytes it saved, or those of the archive
//                       before the first recorded run (a repair or a
//                       reinstall put them back);
//   changed since       otherwise: something the journal does not know
//                       changed one of its entries.
//
// Every run is rolled back in memory whatever its state, so that an older
// run is judged by its own ranges: a later run that was changed since
// does not make it so, unless it shares a range with it.
#pragma once

#include <vector>

#include "journal/undo_journal_scan.h"
#include "journal/undo_rollback.h"

enum class RunState { kInstalled, kChangedSince, kNoLongerInstalled };

// The state of every run of `scan` (which checked out), oldest first. A
// newest run that was cut short is proved as a recovery would prove it,
// and counts as installed when that holds. Reads `files` only.
std::vector<RunState> RecordedRunStates(const JournalScan& scan, const ArchiveFileSet& files);

// Whether every saved range of `record` holds its saved bytes in `files`,
// or the bytes `original` (when given) holds there.
bool HoldsEverySavedRange(const UndoRecord& record, const ArchiveFileSet& files,
                          const ArchiveFileSet* original = nullptr);

// The state's name as --status prints it.
const char* RunStateName(RunState state);
