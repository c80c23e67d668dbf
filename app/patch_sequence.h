// A run, a dry run or an undo for each patch the command line names, in
// turn: the patch files given, or the program's own patch.
#pragma once

#include <string>
#include <vector>

// Applies each patch as a run of its own (its checks, lines and journal
// record), stopping at the first that does not succeed: the runs before
// it stay. The exit status of the last run made.
int PatchInOrder(const std::vector<std::wstring>& patchFiles, bool force);

// --check of each in turn, each seeing what the ones before it would
// write, stopping where one would not succeed.
int CheckInOrder(const std::vector<std::wstring>& patchFiles, bool force);

// --undo for each in turn, stopping at the first that is not taken back.
int UndoInOrder(const std::vector<std::wstring>& patchFiles, unsigned run = 0, bool all = false);
