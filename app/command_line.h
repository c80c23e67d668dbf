// The patch executable's command line. With no argument it patches the
// game folder it finds (the current folder first); a player may also name
// the game folder (or drop it onto the program), give patch files to apply
// in turn instead of the program's own patch, take a run back with --undo,
// or ask what the program is.
#pragma once

#include <string>
#include <vector>

#include "payload/patch_format.h"

struct CommandLine {
  enum class Action {
    kPatch,    // patch `folder`
    kUndo,     // take back the newest run in `folder`
    kCheck,    // --check: the run in `folder` as a dry run, nothing written
    kStatus,   // --status: the runs recorded in `folder`, nothing written
    kHelp,     // --help, -h, /?
    kVersion,  // --version
    kUsage,    // anything else: the usage message, exit status 1
  };
  Action action = Action::kPatch;
  bool force = false;   // --force: apply on data the patch was not made for
  std::wstring folder;  // empty: none given, the game folder is looked for
  // Patch files, as full paths, in the order given; empty: the program's
  // own patch.
  std::vector<std::wstring> patchFiles;
  // Which recorded runs: --status --json, --undo --run N, --undo --all.
  bool json = false;
  unsigned run = 0;  // from 1, as --status numbers them; 0: this patch's
  bool all = false;
  std::wstring problem;  // with kUsage, what was not understood
};

// Reads the arguments after the program's name. An argument is an option
// when it starts with '-' (or is "/?"), otherwise it must name a folder,
// a patch file, or another file, which stands for the folder that holds it
// (a file dropped onto the program).
CommandLine ParseCommandLine(const std::vector<std::wstring>& args);

// The texts, for a program file named `programName`.
std::wstring UsageText(const std::wstring& programName);
// What the program is, what this patch changes (`header` null when the
// program carries no readable patch data) and how to take it back.
// `about`, when given, is a line (with its end) that names the patch.
// `changingRecords` counts the records with data: those a run applies (a
// record without data, such as the one naming the patch, changes nothing).
std::wstring HelpText(const std::wstring& programName, const PatchHeader* header,
                      uint32_t changingRecords, const std::wstring& about = {});
