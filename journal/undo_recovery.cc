#include "journal/undo_recovery.h"

#include <cassert>

bool HasInterruptedRun(const JournalScan& scan) {
  return scan.unsealed.has_value() || (!scan.slots.empty() && !scan.slots.back().done());
}

Recovery RecoverInterruptedRun(UndoJournal& journal, const ArchiveFileSet& files,
                               bool writeJournal) {
  const JournalScan& scan = journal.scan();
  assert(journal.IsOpen() && scan.ok());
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
    slot.state = RecordState::kUnsealed;
  } else {
    if (writeJournal) journal.DropUnsealedTail();
    if (scan.slots.empty() || scan.slots.back().done()) return {};
    record = &*scan.last;
    slot = scan.slots.back();
    // Its end is on the disk: the run finished, only its "DONE" was lost.
    // Should the archive differ from what the end says, another program
    // wrote since, and rolling back would throw its bytes away.
    if (slot.HasEnd()) {
      if (writeJournal) journal.ConfirmDone(slot);
      return {};
    }
  }
  if (auto refusal = ProveRollback(*record, files, nullptr))
    return {refusal->kind == RollbackRefusal::Kind::kDamaged ? Recovery::Outcome::kDamaged
                                                             : Recovery::Outcome::kRefused,
            std::move(refusal->problem)};
  RollBack(*record, files);
  if (writeJournal) journal.DropLast(slot);
  return {Recovery::Outcome::kRecovered, {}};
}
