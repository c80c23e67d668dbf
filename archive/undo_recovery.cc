#include "archive/undo_recovery.h"

bool HasInterruptedRun(const JournalScan& scan) {
  return scan.unsealed.has_value() || (!scan.slots.empty() && !scan.slots.back().done);
}

Recovery RecoverInterruptedRun(UndoJournal& journal, const ArchiveFileSet& files, bool writeJournal) {
  const JournalScan& scan = journal.scan();
  const UndoRecord* record = nullptr;
  JournalSlot slot;
  if (scan.unsealed) {
    // No seal: its run never wrote, unless the seal is what was damaged.
    // The archive tells: as before the run, nothing needs undoing.
    if (ArchiveStateHash(*scan.unsealed, files) == StateHashBefore(*scan.unsealed)) {
      if (writeJournal) journal.DropUnsealedTail();
      return {};
    }
    record = &*scan.unsealed;
    slot.offset = scan.validEnd;
  } else {
    if (writeJournal) journal.DropUnsealedTail();
    if (scan.slots.empty() || scan.slots.back().done) return {};
    record = &*scan.last;
    slot = scan.slots.back();
    // Its end is on the disk and the archive is as the run left it: the
    // run finished, only its "DONE" was lost.
    if (slot.ended && ArchiveStateHash(*record, files) == slot.afterHash) {
      if (writeJournal) journal.ConfirmDone(slot);
      return {};
    }
  }
  if (auto problem = ProveRollback(*record, files, nullptr))
    return {Recovery::Outcome::kRefused, std::move(*problem)};
  RollBack(*record, files);
  if (writeJournal) journal.DropLast(slot);
  return {Recovery::Outcome::kRecovered, {}};
}
