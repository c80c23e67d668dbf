// Running the built patcher as a separate process in a folder of its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/authoring/payload_builder.h"

namespace testing_support {

struct ProcessResult {
  std::string output;  // standard output, CRLF line ends turned into LF
  std::string errors;  // standard error, the same way
  int exitCode = -1;   // 128 + the signal's number when a signal ended it
  bool killedBySignal = false;
  bool timedOut = false;  // still running at the deadline, then killed
};

// Where a program's standard output goes.
enum class OutputSink {
  kCaptured,       // a pipe read to its end
  kFirstLineOnly,  // a pipe whose reader goes away after the first line
  kReaderGone,     // a pipe whose reader went away before the start
  kFullDevice,     // /dev/full: every write fails for want of space
  kClosed,         // no descriptor 1 at all
};

// Standard streams and limits for RunProgram beyond the usual run.
struct ProcessOptions {
  std::string input;         // on standard input
  bool closeInput = false;   // no descriptor 0 at all
  bool closeErrors = false;  // no descriptor 2 at all
  OutputSink output = OutputSink::kCaptured;
  int timeoutSeconds = 120;  // the program is killed after this
};

// Runs argv[0] with the arguments in `cwd`, feeding `input` on standard input.
ProcessResult RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                         const std::string& input = "");
// The same with the streams set up as `options` says. `cwd` may be longer
// than the system's path limit.
ProcessResult RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                         const ProcessOptions& options);

// The patcher executable under test: $PATCHER_UNDER_TEST, or the native build.
std::filesystem::path PatcherUnderTest();
// Words put in front of the executable to start it ($PATCHER_LAUNCHER,
// split at blanks; for example a Windows loader). Empty for native runs.
std::vector<std::string> PatcherLauncher();

// Words to put in front of a native command so that it runs without the
// superuser's right to open any file: file permissions then hold for it
// as they hold for a player. Empty when the tests do not run as root.
std::vector<std::string> WithoutSuperuserFileRights();

// Writes `payload` behind a copy of the patcher under test into `dir`.
std::filesystem::path MakePatch(const std::filesystem::path& dir,
                                const authoring::Payload& payload);
// Runs a patch executable in `dir`, the way a player would.
ProcessResult RunPatchIn(const std::filesystem::path& dir, const std::filesystem::path& exe,
                         const std::string& input = "");

}  // namespace testing_support
