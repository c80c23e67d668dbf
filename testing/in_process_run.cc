/*
 * Runs the program as an ordinary function call. The working folder and the console capture belong
 * to the whole process and are put back after the call, so two runs must not overlap.
 */
#include "testing/in_process_run.h"

#include "platform/console.h"
#include "platform/fault_injection.h"
#include "platform/text.h"

int wmain(int argc, wchar_t* argv[], wchar_t* envp[]);

namespace reliability {

InProcessResult RunInProcess(const std::filesystem::path& dir,
                             const std::filesystem::path& patchFile) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  platform::fault::OverrideModuleFileName(Utf8ToWide(patchFile.string()));
  InProcessResult result;
  platform::fault::CaptureConsole(&result.output);
  // A fresh line, as at the start of a process.
  ConsolePrintf(L"\n");
  // Drops the newline just captured, so that the output starts with wmain's own text.
  result.output.clear();
  wchar_t name[] = L"patch";
  wchar_t* argv[] = {name, nullptr};
  wchar_t* envp[] = {nullptr};
  result.exitCode = wmain(1, argv, envp);
  platform::fault::CaptureConsole(nullptr);
  std::filesystem::current_path(previous);
  return result;
}

}  // namespace reliability
