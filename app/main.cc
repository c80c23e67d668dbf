// Program entry: framework start-up, the command line, then one patch run
// (or an undo) and the closing prompt.
#include <string>
#include <vector>

#include "app/dry_run.h"
#include "app/program_actions.h"
#include "app/run_patch.h"
#include "platform/app.h"
#include "platform/console.h"
#include "platform/folder.h"

namespace {
// The application object, created before wmain runs.
CWinApp theApp;
}  // namespace

int wmain(int argc, wchar_t* argv[], wchar_t* /*envp*/[]) {
  if (!AfxWinInit(PlatformGetModuleHandle(), nullptr, PlatformGetCommandLine(), 0)) {
    ConsolePrintf(L"Fatal Error: MFC initialization failed\n");
    return 1;
  }
  const CommandLine line = ParseCommandLine(std::vector<std::wstring>(argv + 1, argv + argc));
  switch (line.action) {
    case CommandLine::Action::kHelp:
      return ShowHelp();
    case CommandLine::Action::kVersion:
      return ShowVersion();
    case CommandLine::Action::kUsage:
      return ShowUsage(line.problem);
    case CommandLine::Action::kPatch:
    case CommandLine::Action::kUndo:
    case CommandLine::Action::kCheck:
    case CommandLine::Action::kStatus:
      break;
  }
  if (!line.folder.empty() && !SetCurrentFolder(line.folder))
    return ShowUsage(L"cannot enter the folder " + line.folder);
  if (line.action == CommandLine::Action::kStatus) return ShowStatus(line.json);
  if (line.action == CommandLine::Action::kCheck) {
    // The run as it would go here, with nothing written, and no prompt.
    const DryRunResult result = DryRunPatch({}, line.force);
    ConsolePrintf(L"%s", DryRunReport(result).c_str());
    return DryRunExitStatus(result);
  }
  if (line.action == CommandLine::Action::kUndo) {
    const int status = RunUndo(line.run, line.all);
    ConsolePrintf(L"Press Any Key...");
    ConsoleReadChar();
    return status;
  }
  RunSettings settings;
  settings.force = line.force;
  const RunOutcome outcome = RunPatch(settings);
  ConsolePrintf(L"Press Any Key...");
  ConsoleReadChar();
  return ExitStatusOf(outcome);
}
