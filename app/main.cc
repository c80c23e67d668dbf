// Program entry: framework start-up, one patch run, the closing prompt.
#include "app/run_patch.h"
#include "platform/app.h"
#include "platform/console.h"

namespace {
// The application object, created before wmain runs.
CWinApp theApp;
}  // namespace

int wmain(int /*argc*/, wchar_t* /*argv*/[], wchar_t* /*envp*/[]) {
  if (!AfxWinInit(PlatformGetModuleHandle(), nullptr, PlatformGetCommandLine(), 0)) {
    ConsolePrintf(L"Fatal Error: MFC initialization failed\n");
    return 1;
  }
  const RunOutcome outcome = RunPatch();
  ConsolePrintf(L"Press Any Key...");
  ConsoleReadChar();
  // 1 stays for a failed start-up, above.
  switch (outcome) {
    case RunOutcome::kSucceeded:
      return 0;
    case RunOutcome::kFailed:
      return 2;
    case RunOutcome::kRefused:
      break;
  }
  return 3;
}
