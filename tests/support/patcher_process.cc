/*
 * Turns a program, a folder and a set of stream options into one finished run with its output,
 * errors and exit state. The RunProgram overload with plain input fills in default options and
 * passes them to the other one, which maps them to redirections. RunPatchIn builds on that,
 * putting the launcher's words before the executable, while MakePatch supplies the executable to
 * run.
 */
#include "tests/support/patcher_process.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "testing/subprocess.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

std::string WithoutCarriageReturns(const std::string& text) {
  std::string normalized;
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops a carriage return only before a line feed: "a\r\nb\rc" becomes "a\nb\rc".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalized.push_back(text[i]);
  }
  return normalized;
}

}  // namespace

ProcessResult RunProgram(const std::vector<std::string>& argv, const fs::path& cwd,
                         const std::string& input) {
  ProcessOptions options;
  options.input = input;
  return RunProgram(argv, cwd, options);
}

ProcessResult RunProgram(const std::vector<std::string>& argv, const fs::path& cwd,
                         const ProcessOptions& options) {
  SubprocessOptions streams;
  streams.cwd = cwd;
  streams.in = options.closeInput ? Redirect::Closed() : Redirect::Pipe();
  switch (options.output) {
    case OutputSink::kCaptured:
    case OutputSink::kFirstLineOnly:
      streams.out = Redirect::Pipe();
      break;
    case OutputSink::kReaderGone:
      streams.out = Redirect::BrokenPipe();
      break;
    case OutputSink::kFullDevice:
      streams.out = Redirect::File("/dev/full");
      break;
    case OutputSink::kClosed:
      streams.out = Redirect::Closed();
      break;
  }
  streams.err = options.closeErrors ? Redirect::Closed() : Redirect::Pipe();
  RunOptions run;
  run.input = options.input;
  run.timeout = std::chrono::seconds(options.timeoutSeconds);
  // This sink uses the same pipe as kCaptured; only this flag makes the reader stop early.
  run.firstOutLineOnly = options.output == OutputSink::kFirstLineOnly;
  const RunResult ran = Run(argv, streams, run);

  ProcessResult result;
  result.output = WithoutCarriageReturns(ran.out);
  result.errors = WithoutCarriageReturns(ran.err);
  result.exitCode = ran.status.code;
  result.killedBySignal = ran.status.killedBySignal;
  result.timedOut = ran.timedOut;
  return result;
}

fs::path PatcherUnderTest() {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("PATCHER_UNDER_TEST"); env != nullptr && *env != '\0')
    return env;
  return PATCHER_EXE;
}

std::vector<std::string> PatcherLauncher() {
  std::vector<std::string> words;
  if (const char* env = std::getenv("PATCHER_LAUNCHER"); env != nullptr) {
    std::istringstream in(env);
    for (std::string w; in >> w;) words.push_back(w);
  }
  return words;
}

std::vector<std::string> WithoutSuperuserFileRights() {
  // Without root the limits already hold, so there is nothing to put in front.
  if (geteuid() != 0) return {};
  // Root keeps its user, only without the capabilities that pass over
  // file permissions (dropped from the bounding set, they are gone after exec).
  return {"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
}

fs::path MakePatch(const fs::path& dir, const authoring::Payload& payload) {
  const fs::path patcher = PatcherUnderTest();
  // Keeps the patcher's extension, so a build named with .exe gives "patch.exe".
  const fs::path out = dir / ("patch" + patcher.extension().string());
  authoring::WritePatchExecutable(patcher, payload, out);
  return out;
}

ProcessResult RunPatchIn(const fs::path& dir, const fs::path& exe, const std::string& input) {
  std::vector<std::string> argv = PatcherLauncher();
  // The child starts in `dir`, where a relative path would point somewhere else.
  argv.push_back(fs::absolute(exe).string());
  return RunProgram(argv, dir, input);
}

}  // namespace testing_support
