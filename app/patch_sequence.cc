#include "app/patch_sequence.h"

#include "app/dry_run.h"
#include "app/program_actions.h"
#include "app/run_patch.h"
#include "platform/console.h"
#include "platform/file_overlay.h"
#include "platform/folder_path.h"
#include "platform/safe_text.h"

namespace {

// The program's own patch stands for an empty list.
std::vector<std::wstring> PatchesOf(const std::vector<std::wstring>& patchFiles) {
  return patchFiles.empty() ? std::vector<std::wstring>{std::wstring()} : patchFiles;
}

std::wstring NameOf(const std::wstring& patchFile) {
  return SafeText(platform::FileNameOf(patchFile));
}

// On standard error, which patch file the next lines are about.
void AnnounceFile(const std::vector<std::wstring>& patchFiles, size_t i) {
  if (patchFiles.empty()) return;
  ConsoleExplain(L"Patch file " + std::to_wstring(i + 1) + L" of " +
                 std::to_wstring(patchFiles.size()) + L": " + NameOf(patchFiles[i]));
}

// After patch file `i` stopped the sequence: the ones not tried.
void NoteSkipped(const std::vector<std::wstring>& patchFiles, size_t i, const wchar_t* what) {
  if (i + 1 >= patchFiles.size()) return;
  std::wstring names;
  for (size_t j = i + 1; j < patchFiles.size(); ++j)
    names += (j == i + 1                   ? L""
              : j + 1 == patchFiles.size() ? L" and "
                                           : L", ") +
             NameOf(patchFiles[j]);
  ConsoleExplain(L"Stopped at " + NameOf(patchFiles[i]) + L": " + names + what);
}

}  // namespace

int PatchInOrder(const std::vector<std::wstring>& patchFiles, bool force) {
  const std::vector<std::wstring> patches = PatchesOf(patchFiles);
  int status = 0;
  for (size_t i = 0; i < patches.size(); ++i) {
    AnnounceFile(patchFiles, i);
    RunSettings settings;
    settings.payloadPath = patches[i];
    settings.force = force;
    status = ExitStatusOf(RunPatch(settings));
    if (status != 0) {
      NoteSkipped(patchFiles, i, L" not applied; the patches before it stay installed.");
      break;
    }
  }
  return status;
}

int CheckInOrder(const std::vector<std::wstring>& patchFiles, bool force) {
  const std::vector<std::wstring> patches = PatchesOf(patchFiles);
  // One dry run for them all: each patch meets what those before it wrote.
  platform::DryRun dryRun;
  int status = 0;
  for (size_t i = 0; i < patches.size(); ++i) {
    if (!patchFiles.empty()) ConsolePrintf(L"Patch file: %s\n", NameOf(patches[i]).c_str());
    // Only the last patch's writes are read by nothing after it.
    dryRun.AllowForgetting(i + 1 == patches.size());
    const DryRunResult result = DryRunPatch(patches[i], force, &dryRun);
    ConsolePrintf(L"%s", DryRunReport(result).c_str());
    status = DryRunExitStatus(result);
    if (status != 0) {
      NoteSkipped(patchFiles, i, L" would not be applied.");
      break;
    }
  }
  return status;
}

int UndoInOrder(const std::vector<std::wstring>& patchFiles, unsigned run, bool all) {
  // A run number, or --all, names the runs whatever patch made them.
  if (run != 0 || all) return RunUndo({}, run, all);
  const std::vector<std::wstring> patches = PatchesOf(patchFiles);
  int status = 0;
  for (size_t i = 0; i < patches.size(); ++i) {
    AnnounceFile(patchFiles, i);
    status = RunUndo(patches[i]);
    if (status != 0) {
      NoteSkipped(patchFiles, i, L" not undone.");
      break;
    }
  }
  return status;
}
