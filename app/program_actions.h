// What the patch executable does besides the patch run itself: undo, and
// the texts about the program. Each returns the process exit status.
#pragma once

#include <string>

#include "app/command_line.h"
#include "app/exit_status.h"
#include "payload/payload_loader.h"

// --help: what the program is and what its patch changes; opens only the
// program's own file.
int ShowHelp();
int ShowVersion();
// The usage message after an argument that is not understood; in a console
// window of its own it then waits for a key, so that it can be read.
int ShowUsage(const std::wstring& problem);
// --undo in the current folder: 0 when a run was taken back, 1 when there
// is none, 3 when it could not be (nothing was written then), 2 when a
// file error stopped it. `patchFile` is the patch whose runs are meant
// (empty: the program's own): its newest run, run `run` (from 1) or, with
// `all`, every run.
int RunUndo(const std::wstring& patchFile = {}, unsigned run = 0, bool all = false);
// --status: the runs recorded in the current folder; nothing is written.
int ShowStatus(bool json);

// The paragraph that names the patch ("Patch: ..." and a blank line), or
// says that its data is damaged; empty for a patch without metadata.
std::wstring PatchAboutText(const PayloadCheck& check);

// The program's own file name, without its folder.
std::wstring ProgramFileName();
