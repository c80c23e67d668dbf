#include "app/run_patch.h"

#include <new>
#include <optional>

#include "app/part_opening.h"
#include "app/payload_loader.h"
#include "app/record_application.h"
#include "platform/console.h"

namespace {

// An unexpected failure ends the current line, or stands on a line of its own.
void ReportFailure(const std::wstring& what) {
  ConsolePrintf(L"%sError: %s\n", ConsoleAtLineStart() ? L"" : L"\t", what.c_str());
}

}  // namespace

RunOutcome RunPatch() {
  CFile payload;
  LoadedPayload loaded;
  std::optional<PartViews> views;
  // A payload or part message leaves the run refused.
  RunOutcome outcome = RunOutcome::kRefused;
  std::optional<RecordTally> tally;  // set once every record has been processed

  try {
    if (LoadPayload(payload, loaded)) {
      views.emplace();
      if (OpenParts(*views, loaded.header.edition)) {
        tally = ApplyRecords(loaded.records.get(), loaded.header.recordCount,
                             loaded.header.edition, payload, *views);
      }
    }
  } catch (const CException& e) {
    ReportFailure(e.GetErrorMessage());
    outcome = RunOutcome::kFailed;
  } catch (const std::bad_alloc&) {
    ReportFailure(CMemoryException().GetErrorMessage());
    outcome = RunOutcome::kFailed;
  }

  // Success only when every record that was processed was applied.
  if (tally && tally->failed == 0) {
    ConsolePrintf(L"Success!\n");
    outcome = RunOutcome::kSucceeded;
  } else if (tally) {
    ConsolePrintf(L"Failed: %u of %u patches were not applied\n", tally->failed,
                  tally->processed);
  }

  // Release: the part views last first (array destruction order), then the
  // record table, then the payload file.
  views.reset();
  loaded.records.reset();
  payload.Abort();
  return outcome;
}
