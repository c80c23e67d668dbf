#include "app/run_patch.h"

#include <exception>
#include <optional>

#include "app/base_check.h"
#include "app/exit_status.h"
#include "app/failure_reasons.h"
#include "app/game_folder_search.h"
#include "app/part_opening.h"
#include "app/payload_opening.h"
#include "app/record_application.h"
#include "app/run_announcement.h"
#include "app/run_journal.h"
#include "app/stop_reason.h"
#include "app/undo_newest_run.h"
#include "platform/console.h"
#include "platform/progress.h"

int ExitStatusOf(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kSucceeded:
      return kExitOk;
    case RunOutcome::kFailed:
      return kExitError;
    case RunOutcome::kRefused:
      break;
  }
  return kExitRefused;
}

RunOutcome RunPatch(const RunSettings& settings) {
  CFile payload;
  LoadedPayload loaded;
  std::optional<PartViews> views;
  // A payload or part message leaves the run refused.
  RunOutcome outcome = RunOutcome::kRefused;
  std::optional<RecordTally> tally;  // set once every record has been processed
  BasePreflight bases;
  uint32_t forced = 0;  // records applied on other data (--force)

  // Why the run stopped before it wrote: printed where it is learnt, from
  // the one table (stop_reason.h), and handed to a dry run.
  StopReason stop;
  const auto stopWith = [&stop](StopReason reason) {
    stop = std::move(reason);
    ReportStop(stop);
  };

  // Outlives the try block: a run that fails midway rolls itself back.
  std::optional<RunJournal> journal;
  try {
    if (StopReason load = LoadPayload(payload, loaded, settings.payloadPath); !load.stopped()) {
      AnnounceRun(loaded.metadata);
      views.emplace();
      const uint32_t edition = loaded.header.edition;
      if (StopReason open = OpenParts(*views, edition); !open.stopped()) {
        journal.emplace(L"", settings.dryRun);
        RunJournal::Start start = journal->Prepare(*views);
        if (start == RunJournal::Start::kStopped) stopWith(journal->stop());
        if (start == RunJournal::Start::kRecovered) {
          // The index changed under the views: load it again.
          views.emplace();
          StopReason reopen = OpenParts(*views, edition);
          if (reopen.stopped())
            stopWith(std::move(reopen));
          else
            start = RunJournal::Start::kReady;
        }
        // Before anything is written: what each base-checked target holds.
        if (start == RunJournal::Start::kReady) bases = CheckBases(loaded, *views, payload);
        if (start == RunJournal::Start::kReady && bases.undecodable) {
          stopWith(UndecodableDelta(bases));
          start = RunJournal::Start::kStopped;
        }
        // A delta has nothing to apply to on other data, --force or not.
        if (start == RunJournal::Start::kReady && bases.other + bases.damaged > 0 &&
            (!settings.force || bases.otherDelta > 0)) {
          ReportBaseRefusal(loaded, *views, bases, journal->FinishedRuns(), settings.trace);
          start = RunJournal::Start::kStopped;
        }
        ProgressNote(L"saving what this run will change, for --undo");
        if (start == RunJournal::Start::kReady &&
            !journal->Begin(*views, loaded, payload, bases.get())) {
          stopWith(journal->stop());
        } else if (start == RunJournal::Start::kReady) {
          // With --force, the records on other data that were written.
          std::vector<RecordTrace> forcedTrace;
          std::vector<RecordTrace>* trace = settings.trace;
          if (trace == nullptr && settings.force && bases.other > 0) trace = &forcedTrace;
          const size_t traced = trace != nullptr ? trace->size() : 0;
          const RecordTally applied =
              ApplyRecords(loaded.records.get(), loaded.header.recordCount, edition, payload,
                           *views, trace, bases.get(), settings.dryRun, journal->DataDigests());
          if (trace != nullptr)
            for (size_t t = traced; t < trace->size(); ++t)
              forced += (*trace)[t].base == BaseState::kOther && (*trace)[t].applied;
          ProgressNote(L"recording the run, for --undo");
          if (journal->Finish(*views))
            tally = applied;
          else
            stopWith(journal->stop());
        }
      } else {
        stopWith(std::move(open));
      }
    } else {
      stopWith(std::move(load));
      SayGameFolderFound();
    }
  } catch (const std::exception& e) {
    ReportFailure(e);
    outcome = RunOutcome::kFailed;
  }
  if (outcome == RunOutcome::kFailed && journal && views) {
    tally.reset();
    // When this fails too, the record stays open and the next run restores.
    try {
      if (journal->RollBackFailedRun(*views))
        ConsolePrintf(L"%s", kFailedRunRestoredMessage);
      else if (journal->stop().stopped())
        ReportStop(journal->stop());
    } catch (const std::exception&) {
    }
  }
  if (settings.space != nullptr && journal && journal->forecast())
    *settings.space = *journal->forecast();
  if (settings.stop != nullptr) *settings.stop = stop;

  // Success only when every record that was processed was applied.
  if (tally && tally->failed == 0) {
    ConsolePrintf(L"Success!\n");
    outcome = RunOutcome::kSucceeded;
  } else if (tally) {
    ConsolePrintf(L"Failed: %u of %u patches were not applied\n", tally->failed, tally->processed);
    ExplainUnappliedRecords();
  }
  if (tally) ExplainBaseOutcome(bases.inPlace, tally->processed, forced);

  // Release: the journal (which may watch the parts' files), the part
  // views last first (array destruction order), then the record table,
  // then the payload file.
  journal.reset();
  views.reset();
  loaded.records.reset();
  payload.Abort();
  return outcome;
}
