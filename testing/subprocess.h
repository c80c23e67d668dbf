// Starting a program as a child process with its standard streams set up
// as a test needs, and waiting for it. The one place in the tests and
// benchmarks that forks and executes.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Where one of the child's standard streams goes.
struct Redirect {
  enum class Kind {
    kInherit,     // this process's own stream
    kClosed,      // no descriptor at all
    kFile,        // `file`: read for standard input, else created or truncated
    kPipe,        // a pipe to this process (Subprocess::fd)
    kBrokenPipe,  // an output pipe whose reader is gone before the start
    kTerminal,    // a pseudo-terminal; this process holds its other side
  };
  Kind kind = Kind::kInherit;
  std::filesystem::path file;

  static Redirect Inherit() { return {}; }
  static Redirect Closed() { return {Kind::kClosed, {}}; }
  static Redirect File(std::filesystem::path path) { return {Kind::kFile, std::move(path)}; }
  static Redirect Null() { return File("/dev/null"); }
  static Redirect Pipe() { return {Kind::kPipe, {}}; }
  static Redirect BrokenPipe() { return {Kind::kBrokenPipe, {}}; }
  static Redirect Terminal() { return {Kind::kTerminal, {}}; }
};

struct SubprocessOptions {
  // Words put in front of argv (for example a loader for another system's
  // executables); argv[0] then reaches the program as an argument.
  std::vector<std::string> launcher;
  // The child's working folder; empty for this process's. It may be longer
  // than the system's path limit.
  std::filesystem::path cwd;
  // Variables set ("NAME=value") or, without "=", removed in the child.
  std::vector<std::string> env;
  Redirect in, out, err;
};

struct ExitStatus {
  int code = -1;  // the exit code, or 128 + the signal's number
  bool killedBySignal = false;
};

// A started child. Destroying the object kills the child if it still runs
// and reaps it, so no test leaves a process behind.
class Subprocess {
 public:
  // Starts argv[0] (looked up in PATH when it has no slash). Raises
  // std::runtime_error when the child cannot be set up; a program that
  // cannot be executed ends with code 127, a bad working folder with 126.
  static Subprocess Start(const std::vector<std::string>& argv,
                          const SubprocessOptions& options = {});

  Subprocess(Subprocess&& other) noexcept;
  Subprocess& operator=(Subprocess&& other) noexcept;
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;
  ~Subprocess();

  pid_t pid() const { return pid_; }
  // This process's end of the child's stream 0, 1 or 2 when it is a pipe
  // or a terminal; -1 otherwise or once closed.
  int fd(int stream) const { return fds_[stream]; }
  void CloseFd(int stream);

  // The status once the child has ended, without waiting.
  std::optional<ExitStatus> TryWait();
  // Waits for the end and reaps the child; `usage` gets its resource use.
  ExitStatus Wait(rusage* usage = nullptr);
  // Waits for the end but leaves the child unreaped, so that /proc/<pid>
  // still shows its counters.
  void WaitForEndUnreaped();
  void Kill();

 private:
  Subprocess() = default;
  void Release();

  pid_t pid_ = -1;
  bool reaped_ = false;
  ExitStatus status_;
  int fds_[3] = {-1, -1, -1};
};

struct RunResult {
  std::string out;  // what the child wrote to a piped or terminal stream 1
  std::string err;  // the same for stream 2
  ExitStatus status;
  bool timedOut = false;  // still running at the deadline, then killed
};

struct RunOptions {
  std::string input;  // written to a piped standard input, which is then closed
  std::chrono::seconds timeout{120};
  bool firstOutLineOnly = false;  // stop reading stream 1 after its first line
};

// Starts argv, feeds the input, collects the piped output streams until
// the child ends, and kills it at the deadline.
RunResult Run(const std::vector<std::string>& argv, const SubprocessOptions& options,
              const RunOptions& run = {});

}  // namespace testing_support
