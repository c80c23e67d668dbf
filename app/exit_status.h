// The exit statuses of the patcher and the companion tools: one table, so
// that a script reads either program's status the same way. The tools
// include it too (they may include app/, never the other way round).
#pragma once

// Patcher: every record with data was applied. Tools: done.
inline constexpr int kExitOk = 0;
// Patcher: start-up failed, the command line was not understood, or there
// is nothing to undo. Tools: what they examined has problems (a record the
// patcher would not apply, an entry that does not decode), as diff and cmp
// use it.
inline constexpr int kExitCannotStart = 1;
inline constexpr int kExitNothingToDo = 1;
inline constexpr int kExitProblemsFound = 1;
// An I/O or memory failure stopped it (the message names the file and the
// reason); for the tools also a command line they do not understand or a
// request they cannot carry out. Nothing was written that is not undone.
inline constexpr int kExitError = 2;
// The patcher's run refused or failed on its own terms: a payload or part
// message, a journal or index refusal, too little free space, or records
// that were not applied.
inline constexpr int kExitRefused = 3;
