// Runs the whole program in this process, on a patch file in a folder,
// with the fault-injection file system in place (testing/fault_injection.h):
// the program's own file is the patch file, standard output is captured,
// standard error goes nowhere and standard input is empty.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace reliability {

struct InProcessResult {
  std::string output;
  int exitCode = -1;
};

// Calls wmain with the current directory set to `dir` and the program's own
// file being `patchFile`. Armed faults stay armed.
InProcessResult RunInProcess(const std::filesystem::path& dir,
                             const std::filesystem::path& patchFile);

// How many bytes of standard output the run in progress has written; 0
// outside a run.
size_t CapturedConsoleLength();

}  // namespace reliability
