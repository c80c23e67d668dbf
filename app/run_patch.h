// The patch run: load the payload from the program's own file, open and
// check the four archive parts, apply every record, then release it all.
#pragma once

enum class RunOutcome {
  kSucceeded,  // every record with data was applied; "Success!" was printed
  kRefused,    // the run reported a failure of its own: a payload or part
               // message, or records that were not applied ("Failed: ...")
  kFailed,     // an I/O or memory failure stopped the run midway
};

RunOutcome RunPatch();
