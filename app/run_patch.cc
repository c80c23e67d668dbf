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
  RunOutcome outcome = RunOutcome::kStopped;

  try {
    if (LoadPayload(payload, loaded)) {
      views.emplace();
      if (OpenParts(*views, loaded.header.edition)) {
        ApplyRecords(loaded.records.get(), loaded.header.recordCount, loaded.header.edition,
                     payload, *views);
        outcome = RunOutcome::kCompleted;
      }
    }
  } catch (const CException& e) {
    ReportFailure(e.GetErrorMessage());
    outcome = RunOutcome::kFailed;
  } catch (const std::bad_alloc&) {
    ReportFailure(CMemoryException().GetErrorMessage());
    outcome = RunOutcome::kFailed;
  }

  if (outcome == RunOutcome::kCompleted) ConsolePrintf(L"Success!\n");

  // Release: the part views last first (array destruction order), then the
  // record table, then the payload file.
  views.reset();
  loaded.records.reset();
  payload.Abort();
  return outcome;
}
