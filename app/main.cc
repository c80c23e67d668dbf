// Program entry: framework start-up, one patch run, the closing prompt.
#include <cwchar>

#include "app/dry_run.h"
#include "app/run_patch.h"
#include "platform/app.h"
#include "platform/console.h"

namespace {
// The application object, created before wmain runs.
CWinApp theApp;
}  // namespace

int wmain(int argc, wchar_t* argv[], wchar_t* /*envp*/[]) {
  if (!AfxWinInit(PlatformGetModuleHandle(), nullptr, PlatformGetCommandLine(), 0)) {
    ConsolePrintf(L"Fatal Error: MFC initialization failed\n");
    return 1;
  }
  if (argc == 2 && std::wcscmp(argv[1], L"--check") == 0) {
    // The run as it would go here, with nothing written, and no prompt.
    const DryRunResult result = DryRunPatch();
    ConsolePrintf(L"%s", DryRunReport(result).c_str());
    return ExitStatusOf(result.outcome);
  }
  const RunOutcome outcome = RunPatch();
  ConsolePrintf(L"Press Any Key...");
  ConsoleReadChar();
  // 1 stays for a failed start-up, above.
  return ExitStatusOf(outcome);
}
