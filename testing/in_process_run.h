// Runs the whole program in this process, on a patch file in a folder, with
// the platform layer's test hooks: the module file is the patch file and
// the console is captured.
#pragma once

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

}  // namespace reliability
