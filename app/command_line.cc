/*
 * Turns the argument list into one CommandLine and builds the usage and help texts. Parsing is a
 * single pass from left to right that stops at the first argument it cannot accept, and the rules
 * on which options go together are checked after it. A problem comes back as an ordinary
 * CommandLine with the action kUsage, so callers look at the action before they use the other
 * fields. Apart from asking the file system what a path is, parsing changes nothing outside its
 * result.
 */
#include "app/command_line.h"

#include "app/patch_file_argument.h"
#include "archive/editions.h"
#include "platform/folder.h"
#include "platform/folder_path.h"

namespace {

// Starts from a fresh CommandLine, so whatever was parsed before the problem (folder, patch files,
// flags) is dropped and only the message is carried.
CommandLine Usage(std::wstring problem) {
  CommandLine line;
  line.action = CommandLine::Action::kUsage;
  line.problem = std::move(problem);
  return line;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::wstring>& args) {
  CommandLine line;
  bool haveFolder = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring& arg = args[i];
    // Help and version end the parsing at once: what follows them is not looked at, and the checks
    // after the loop are skipped. An error before them still wins, so "--bogus --help" gives the
    // usage message.
    if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
      line.action = CommandLine::Action::kHelp;
      return line;
    }
    if (arg == L"--version") {
      line.action = CommandLine::Action::kVersion;
      return line;
    }
    if (arg == L"--undo" || arg == L"--check") {
      if (line.action == CommandLine::Action::kStatus) return Usage(L"--status goes alone");
      // kPatch, the default, doubles as "no action chosen yet". A second action option is
      // therefore refused in whichever order the two come.
      if (line.action != CommandLine::Action::kPatch)
        return Usage(line.action == CommandLine::Action::kUndo && arg == L"--undo"
                         ? L"--undo given twice"
                         : L"--undo and --check exclude each other");
      line.action = arg == L"--undo" ? CommandLine::Action::kUndo : CommandLine::Action::kCheck;
      continue;
    }
    if (arg == L"--status") {
      if (line.action != CommandLine::Action::kPatch) return Usage(L"--status goes alone");
      line.action = CommandLine::Action::kStatus;
      continue;
    }
    if (arg == L"--json" || arg == L"--all" || arg == L"--run") {
      bool& flag = arg == L"--json" ? line.json : line.all;
      if (arg == L"--run") {
        if (line.run != 0) return Usage(L"--run given twice");
        // The number is the next argument, so the index moves on here and the loop does not read
        // the number again as a folder.
        if (++i == args.size()) return Usage(L"--run needs a run number");
        const std::wstring& n = args[i];
        // Digits only, and at most six of them, so std::stoul can neither throw nor overflow: the
        // largest run is 999999, and "007" gives 7. Zero is refused because a `run` of 0 means
        // that no number was given.
        if (n.empty() || n.size() > 6 || n.find_first_not_of(L"0123456789") != std::wstring::npos ||
            std::stoul(n) == 0)
          return Usage(L"not a run number: " + n);
        line.run = static_cast<unsigned>(std::stoul(n));
        continue;
      }
      if (flag) return Usage(arg + L" given twice");
      flag = true;
      continue;
    }
    if (arg == L"--force") {
      if (line.force) return Usage(L"--force given twice");
      line.force = true;
      continue;
    }
    // Tested before the file system is asked, so a folder whose name starts with '-' has to be
    // given with a path in front, as in ".\-name".
    if (!arg.empty() && arg[0] == L'-') return Usage(L"unknown option " + arg);
    // Must come before the fallback for other files below, which would take a patch file to mean
    // the folder that holds it. Patch files do not count as the folder, so several can stand
    // beside one.
    if (!arg.empty() && IsNonFolder(arg) && IsPatchFileArgument(arg)) {
      // Full paths: the run may enter the game folder before it reads them.
      line.patchFiles.push_back(AbsolutePath(arg));
      continue;
    }
    if (haveFolder) return Usage(L"more than one folder given");
    // A file dropped onto the program (an archive part, say) means its folder.
    if (!arg.empty() && !IsFolder(arg) && IsNonFolder(arg)) {
      line.folder = platform::FolderOf(arg);
      haveFolder = true;
      continue;
    }
    // An empty argument is refused here, since an empty `folder` tells the caller that none was
    // given.
    if (arg.empty() || !IsFolder(arg)) return Usage(L"not a folder: " + arg);
    line.folder = arg;
    haveFolder = true;
  }
  // These rules wait until the whole line is read, so the order of options does not matter:
  // "--json --status" passes just as "--status --json" does.
  if (line.json && line.action != CommandLine::Action::kStatus)
    return Usage(L"--json goes with --status");
  if ((line.run != 0 || line.all) && line.action != CommandLine::Action::kUndo)
    return Usage(L"--run and --all go with --undo");
  if (line.run != 0 && line.all) return Usage(L"--run and --all exclude each other");
  if (line.force && line.action == CommandLine::Action::kStatus)
    return Usage(L"--force goes with a patch run or --check, not --status");
  if (line.force && line.action == CommandLine::Action::kUndo)
    return Usage(L"--force goes with a patch run or --check, not --undo");
  return line;
}

std::wstring UsageText(const std::wstring& programName) {
  return L"Usage: " + programName +
         L" [--force] [FOLDER] [PATCH-FILE...]\n"
         L"       " +
         programName +
         L" --undo [--run N | --all] [FOLDER] [PATCH-FILE...]\n"
         L"       " +
         programName +
         L" --status [--json] [FOLDER]\n"
         L"       " +
         programName +
         L" --check [--force] [FOLDER] [PATCH-FILE...]\n"
         L"       " +
         programName + L" --help | --version\n";
}

// The text on the patch depends on `header`; the usage and the general help follow in both cases,
// so a program without readable patch data still explains its options.
std::wstring HelpText(const std::wstring& programName, const PatchHeader* header,
                      uint32_t changingRecords, const std::wstring& about) {
  std::wstring text =
      L"Patches a game's data archive (LINKDATA0.BIN to LINKDATA3.BIN and LINKDATA.idx)\n"
      L"in place, with the replacement data that this program carries.\n\n" +
      about;
  if (header == nullptr) {
    text += L"This program carries no patch data it can read.\n\n";
  } else {
    const uint32_t edition = header->edition;
    const std::wstring layout =
        EditionHasOwnLayout(edition) ? L"edition " + std::to_wstring(edition) : L"the reference";
    text += L"This patch holds " + std::to_wstring(changingRecords) +
            (changingRecords == 1 ? L" record" : L" records") + L" for edition code " +
            std::to_wstring(edition) + L" (" + layout + L" layout of the archive).\n\n";
  }
  text += UsageText(programName);
  text +=
      L"\nRun it in the game's data folder or beside it, or give that folder (or drop\n"
      L"it onto the program). Patch files given (or dropped onto the program) are\n"
      L"applied in turn instead of its own patch, stopping at one that is refused.\n"
      L"Before it changes anything it saves the bytes it will replace in\n"
      L"LINKDATA.undo in that folder; a run that is cut short is rolled back by the\n"
      L"next one. --status lists the runs recorded there. --undo takes this patch's\n"
      L"newest run back, byte for byte; --undo --run N the run numbered N by\n"
      L"--status, --undo --all every run, newest first. --check shows what a run\n"
      L"would print and do there, and changes nothing. A patch that knows the data it was made for "
      L"refuses\n"
      L"other data and changes nothing; --force applies it anyway.\n\n"
      L"Exit status: 0 on success; 1 when the program cannot start (a command\n"
      L"line it does not understand included) or there is nothing to do (nothing\n"
      L"to undo); 2 when a file error stopped it; 3 when it refused or a patch\n"
      L"failed.\n";
  return text;
}
