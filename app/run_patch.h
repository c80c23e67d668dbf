// The patch run: load the payload from the program's own file, open and
// check the four archive parts, apply every record, then release it all.
#pragma once

enum class RunOutcome {
  kCompleted,  // every record was processed; "Success!" was printed
  kStopped,    // a payload or part problem ended the run before any write
  kFailed,     // an I/O or memory failure stopped the run midway
};

RunOutcome RunPatch();
