// Program entry: framework start-up, the command line, the game folder,
// then the patch runs (or undos) and the closing prompt.
#include <string>
#include <vector>

#include "app/game_folder_search.h"
#include "app/patch_sequence.h"
#include "app/program_actions.h"
#include "platform/app.h"
#include "platform/console.h"
#include "platform/folder.h"
#include "platform/folder_path.h"

namespace {
// The application object, created before wmain runs.
CWinApp theApp;
}  // namespace

int wmain(int argc, wchar_t* argv[], wchar_t* /*envp*/[]) {
  if (!AfxWinInit(PlatformGetModuleHandle(), nullptr, PlatformGetCommandLine(), 0)) {
    ConsolePrintf(L"Fatal Error: MFC initialization failed\n");
    return kExitCannotStart;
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
  if (!line.folder.empty()) {
    if (!SetCurrentFolder(line.folder)) return ShowUsage(L"cannot enter the folder " + line.folder);
  } else {
    // No folder given: the current one, else the one beside the patch.
    std::vector<std::wstring> besides;
    if (!line.patchFiles.empty()) besides.push_back(platform::FolderOf(line.patchFiles.front()));
    besides.push_back(platform::FolderOf(PlatformGetModuleFileName(AfxGetApp()->m_hInstance)));
    const GameFolderSearch search = FindGameFolder(besides);
    if (!EnterGameFolder(search)) return ShowUsage(L"cannot enter the folder " + search.found);
    // A patch run says it in its first line.
    if (line.action != CommandLine::Action::kPatch) SayGameFolderFound();
  }
  if (line.action == CommandLine::Action::kStatus) return ShowStatus(line.json);
  if (line.action == CommandLine::Action::kCheck) {
    // The runs as they would go here, with nothing written, and no prompt.
    return CheckInOrder(line.patchFiles, line.force);
  }
  const int status = line.action == CommandLine::Action::kUndo
                         ? UndoInOrder(line.patchFiles, line.run, line.all)
                         : PatchInOrder(line.patchFiles, line.force);
  ConsolePrintf(L"Press Any Key...");
  ConsoleReadChar();
  return status;
}
