// The undo journal's part in a patch run: roll back a run that was cut
// short, record what this run may change before it writes, and mark the
// record finished (or drop it, when nothing changed) after the last flush.
#pragma once

#include <optional>
#include <string>

#include "app/base_state.h"
#include "app/part_opening.h"
#include "app/recorded_runs.h"
#include "app/space_forecast.h"
#include "app/stop_reason.h"
#include "journal/undo_journal.h"
#include "journal/write_tap.h"
#include "payload/patch_digest.h"
#include "payload/payload_loader.h"

namespace platform {
class DryRun;
}

class RunJournal {
 public:
  // `dryRun`: the dry run the journal is read in (it writes nothing then),
  // null for a real run.
  explicit RunJournal(std::wstring folder = L"", platform::DryRun* dryRun = nullptr);

  enum class [[nodiscard]] Start{
      kReady,      // nothing to roll back
      kRecovered,  // an interrupted run was rolled back: reopen the part views
      kStopped,    // the journal is damaged, an interrupted run cannot be
                   // restored, or a file cannot be opened: stop() says which;
                   // nothing was written
  };
  // Reads the folder's journal, with the parts open in `views`. Drops a
  // record that was never sealed; proves an interrupted run's record
  // against the archive, rolls it back and prints the line that says so.
  Start Prepare(PartViews& views);

  // Saves what the records may change, before the first write, and makes
  // it durable. When no record has a target the run writes nothing, and
  // no record is kept. False, with stop() set, when the journal
  // or the index cannot be opened (the index for writing when a record
  // may rewrite one of its records), or when the disk has less free space
  // than the run takes: the run must not write then. When writing the
  // record fails, what of it reached the journal is cut off before the
  // failure is raised.
  // With `states` (one per record), records already in place plan nothing.
  [[nodiscard]] bool Begin(PartViews& views, const LoadedPayload& loaded, CFile& payload,
                           const BaseState* states = nullptr);

  // Where the apply pass hands the records' data as it reads it (for the
  // patch digest of a format 4 record's end), once Begin has written the
  // record; null when the digest needs none of it.
  PatchDataDigests* DataDigests();

  // The space the run takes, once Begin has asked for it.
  const std::optional<SpaceForecast>& forecast() const { return forecast_; }

  // The newest finished run the journal records, once Prepare has read it;
  // null when there is none.
  const UndoRecord* NewestFinishedRun() const;
  // Every finished run it records, once Prepare has read it (recorded_runs.h).
  std::vector<RecordedRun> FinishedRuns();

  // After the records' writes were flushed: marks the record finished, or
  // drops it when the archive is exactly as before. False,
  // with stop() set, when the index cannot be opened; the record
  // then stays open, and the next run rolls this one back.
  [[nodiscard]] bool Finish(PartViews& views);

  // After an I/O or memory failure stopped the run: rolls back what it
  // wrote, from its record as the journal holds it, and drops the record.
  // True when the archive is back as it was (false when the run had not
  // begun to write, or the rollback failed: the record then stays open for
  // the next run; stop() says why when the index could not be opened).
  // Raises CFileException when a file fails midway.
  [[nodiscard]] bool RollBackFailedRun(PartViews& views);

  // Why the last step stopped, for the driver to print.
  const StopReason& stop() const { return stop_; }

 private:
  // What the run takes of the disk, from the files as they are on it now
  // to their lengths once the run is done.
  SpaceForecast ForecastRun(PartViews& views, const LoadedPayload& loaded, const BaseState* states,
                            const UndoRecord& record) const;
  // Removes the record of every run no longer installed (a line on
  // standard error names each), before this run's record is appended.
  void DropStaleRuns(const ArchiveFileSet& files);
  // After writing the record at `appended` failed: cuts it off again.
  void CutFailedAppend(const JournalSlot& appended);

  UndoJournal journal_;
  // Kept from Begin to Finish without the saved bytes, which are on disk.
  std::optional<RecordShape> shape_;
  JournalDigest before_{};
  // From the seal to Finish (format 3): what the run's writes did to the
  // saved ranges, so that Finish reads back only what they do not tell.
  std::unique_ptr<WriteTap> tap_;
  JournalSlot slot_;
  // Format 4, from Begin to Finish: the whole patch's digest for the end,
  // known (a checked payload), or taken from the reads of its data.
  JournalDigest patchDigest_{};
  std::unique_ptr<PatchDataDigests> dataDigests_;
  CFile* payload_ = nullptr;
  bool readsStoredTable_ = false;  // the run's records are the table as stored
  // In a dry run the journal is read, and an interrupted run is rolled
  // back in memory like the rest, but the journal itself is never written
  // (nor created): a run that would go on to write it is predicted to.
  platform::DryRun* dryRun_ = nullptr;
  // Prepare rolled back an interrupted run (in a dry run, in memory only).
  bool recovered_ = false;
  std::optional<SpaceForecast> forecast_;
  StopReason stop_;
};
