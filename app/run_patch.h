// The patch run: load the payload from the program's own file, open and
// check the four archive parts, apply every record, then release it all.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/record_application.h"
#include "app/space_forecast.h"
#include "app/stop_reason.h"

namespace platform {
class DryRun;
}

enum class [[nodiscard]] RunOutcome{
    kSucceeded,  // every record with data was applied; "Success!" was printed
    kRefused,    // the run reported a failure of its own: a payload or part
                 // message, or records that were not applied ("Failed: ...")
    kFailed,     // an I/O or memory failure stopped the run midway
};

struct RunSettings {
  // The file that carries the payload; empty: the running program's own.
  std::wstring payloadPath;
  // Told what each record met (for dry runs); may be null.
  std::vector<RecordTrace>* trace = nullptr;
  // --force: apply records whose base check finds other data (their
  // targets hold neither the data the patch was made for nor its own).
  bool force = false;
  // Told the space the run takes, once it has asked (for dry runs); may
  // be null.
  std::optional<SpaceForecast>* space = nullptr;
  // Told why the run stopped before it wrote (kind kNone: it did not);
  // may be null.
  StopReason* stop = nullptr;
  // The dry run that the run is made in, which it then knows it is in;
  // null for a real run.
  platform::DryRun* dryRun = nullptr;
};

// In the current folder. Inside a platform::DryRun (named in `settings`)
// it writes nothing.
RunOutcome RunPatch(const RunSettings& settings = {});

// The patch executable's exit status after a run that ended so (1 stays
// for a failed start-up).
int ExitStatusOf(RunOutcome outcome);
