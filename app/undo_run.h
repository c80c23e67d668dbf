// The undo journal's part in a patch run: roll back a run that was cut
// short, record what this run may change before it writes, and mark the
// record finished (or drop it, when nothing changed) after the last flush.
#pragma once

#include <optional>
#include <string>

#include "app/part_opening.h"
#include "app/payload_loader.h"
#include "archive/undo_journal.h"

class RunJournal {
 public:
  explicit RunJournal(std::wstring folder = L"");

  enum class Start {
    kReady,      // nothing to roll back
    kRecovered,  // an interrupted run was rolled back: reopen the part views
    kDamaged,    // the journal does not check out; the message was printed
  };
  // Reads the folder's journal, with the parts open in `views`. Drops a
  // record cut while written; rolls back an interrupted run and prints
  // the line that says so.
  Start Prepare(PartViews& views);

  // Saves what the records may change, before the first write, and makes
  // it durable. When no record has a target the run writes nothing, and
  // no record is kept.
  void Begin(PartViews& views, const LoadedPayload& loaded, CFile& payload);

  // After the run's final flush: marks the record finished, or drops it
  // when the archive is exactly as before.
  void Finish(PartViews& views);

 private:
  UndoJournal journal_;
  std::optional<UndoRecord> record_;
  JournalSlot slot_;
};
