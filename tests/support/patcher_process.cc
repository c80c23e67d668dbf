#include "tests/support/patcher_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// chdir, one component at a time where the whole path is too long for it.
bool ChangeDirectory(const fs::path& dir) {
  if (chdir(dir.c_str()) == 0) return true;
  if (errno != ENAMETOOLONG) return false;
  for (const fs::path& part : dir)
    if (!part.empty() && chdir(part.c_str()) != 0) return false;
  return true;
}

std::string WithoutCarriageReturns(const std::string& text) {
  std::string normalized;
  for (size_t i = 0; i < text.size(); ++i) {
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
  // The feeder's write to a program that has already gone must not end the test.
  signal(SIGPIPE, SIG_IGN);
  int inPipe[2], outPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const OutputSink sink = options.output;
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The program gets the default disposition, as from a shell.
    signal(SIGPIPE, SIG_DFL);
    if (!ChangeDirectory(cwd)) _exit(126);
    if (options.closeInput) {
      close(0);
    } else {
      dup2(inPipe[0], 0);
    }
    if (sink == OutputSink::kClosed) {
      close(1);
    } else if (sink == OutputSink::kFullDevice) {
      const int full = open("/dev/full", O_WRONLY);
      if (full < 0) _exit(126);
      dup2(full, 1);
      close(full);
    } else {
      if (sink == OutputSink::kReaderGone) close(outPipe[0]);
      dup2(outPipe[1], 1);
    }
    if (options.closeErrors) close(2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  int outFd = outPipe[0];
  if (sink != OutputSink::kCaptured && sink != OutputSink::kFirstLineOnly) {
    close(outFd);
    outFd = -1;
  }
  std::thread feeder([fd = inPipe[1], input = options.input] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });

  ProcessResult result;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  bool exited = false;
  int status = 0;
  for (;;) {
    if (outFd >= 0) {
      pollfd p{outFd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buf[4096];
        const ssize_t n = read(outFd, buf, sizeof buf);
        if (n > 0) result.output.append(buf, static_cast<size_t>(n));
        const bool lineSeen = result.output.find('\n') != std::string::npos;
        if ((n <= 0 && !(n < 0 && errno == EINTR)) ||
            (sink == OutputSink::kFirstLineOnly && lineSeen)) {
          if (sink == OutputSink::kFirstLineOnly && lineSeen)
            result.output.resize(result.output.find('\n') + 1);
          close(outFd);
          outFd = -1;
        }
      }
    } else if (!exited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
    if (exited && outFd < 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      result.timedOut = true;
      if (!exited) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        exited = true;
      }
      if (outFd >= 0) close(outFd);
      break;
    }
  }
  feeder.join();
  result.killedBySignal = WIFSIGNALED(status);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.output = WithoutCarriageReturns(result.output);
  return result;
}

fs::path PatcherUnderTest() {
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
  if (geteuid() != 0) return {};
  // Root keeps its user, only without the capabilities that pass over
  // file permissions (dropped from the bounding set, they are gone after exec).
  return {"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
}

fs::path MakePatch(const fs::path& dir, const authoring::Payload& payload) {
  const fs::path patcher = PatcherUnderTest();
  const fs::path out = dir / ("patch" + patcher.extension().string());
  authoring::WritePatchExecutable(patcher, payload, out);
  return out;
}

ProcessResult RunPatchIn(const fs::path& dir, const fs::path& exe, const std::string& input) {
  std::vector<std::string> argv = PatcherLauncher();
  argv.push_back(fs::absolute(exe).string());
  return RunProgram(argv, dir, input);
}

}  // namespace testing_support
