#include "testing/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;

namespace {

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  // Marking it closed makes a second call harmless.
  fd = -1;
}

// The environment for the child: this process's, with `changes` applied.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(
        env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

// The result points into `words`, which must outlive it unchanged. The null pointer ends the list,
// as exec requires.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> p;
  for (std::string& w : words) p.push_back(w.data());
  p.push_back(nullptr);
  return p;
}

ExitStatus Decode(int status) {
  ExitStatus s;
  s.killedBySignal = WIFSIGNALED(status);
  // A child killed by signal 9 gives 137; killedBySignal tells that from an ordinary exit with
  // 137.
  s.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return s;
}

// Opens the descriptors of one stream: the child's side and this process's.
void Prepare(const Redirect& r, int stream, int& childFd, int& ownFd) {
  // Inherited and closed streams both leave with -1, and the child tells them apart by their kind.
  childFd = ownFd = -1;
  const bool input = stream == 0;
  int ends[2];
  switch (r.kind) {
    case Redirect::Kind::kInherit:
    case Redirect::Kind::kClosed:
      return;
    case Redirect::Kind::kFile:
      childFd = input ? open(r.file.c_str(), O_RDONLY | O_CLOEXEC)
                      : open(r.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (childFd < 0) throw SystemError("cannot open " + r.file.string());
      return;
    case Redirect::Kind::kPipe:
    case Redirect::Kind::kBrokenPipe:
      if (pipe2(ends, O_CLOEXEC) != 0) throw SystemError("pipe failed");
      childFd = input ? ends[0] : ends[1];
      ownFd = input ? ends[1] : ends[0];
      // With the reader closed before the fork, the child's first write already finds the pipe
      // broken.
      if (r.kind == Redirect::Kind::kBrokenPipe) CloseIfOpen(ownFd);
      return;
    case Redirect::Kind::kTerminal:
      if (openpty(&ownFd, &childFd, nullptr, nullptr, nullptr) != 0)
        throw SystemError("openpty failed");
      // openpty takes no close-on-exec flag, so it is set afterwards on both sides.
      fcntl(ownFd, F_SETFD, FD_CLOEXEC);
      fcntl(childFd, F_SETFD, FD_CLOEXEC);
      return;
  }
}

// chdir, one component at a time where the whole path is too long for it.
// Only system calls: this runs in the child between fork and exec.
bool ChangeDirectory(const char* whole, const std::vector<std::string>& parts) {
  if (chdir(whole) == 0) return true;
  if (errno != ENAMETOOLONG) return false;
  // Each step starts from the folder reached before: "/a/b" is walked as "/", "a", "b".
  for (const std::string& part : parts)
    if (chdir(part.c_str()) != 0) return false;
  return true;
}

}  // namespace

Subprocess Subprocess::Start(const std::vector<std::string>& argv,
                             const SubprocessOptions& options) {
  if (argv.empty()) throw std::invalid_argument("no program to start");
  // Everything the child needs is made here: after fork it only makes system calls.
  std::vector<std::string> words = options.launcher;
  words.insert(words.end(), argv.begin(), argv.end());
  std::vector<char*> args = Pointers(words);
  std::vector<std::string> envWords = ChildEnvironment(options.env);
  std::vector<char*> envp = Pointers(envWords);
  const std::string cwd = options.cwd.string();
  std::vector<std::string> cwdParts;
  for (const fs::path& part : options.cwd)
    if (!part.empty()) cwdParts.push_back(part.string());

  const Redirect* redirects[3] = {&options.in, &options.out, &options.err};
  int childFds[3] = {-1, -1, -1};
  Subprocess child;
  try {
    for (int s = 0; s < 3; ++s) Prepare(*redirects[s], s, childFds[s], child.fds_[s]);
  } catch (...) {
    // The descriptors in childFds are plain integers and need closing here; those in child.fds_
    // are closed by its destructor.
    for (int& fd : childFds) CloseIfOpen(fd);
    throw;
  }

  const pid_t pid = fork();
  if (pid < 0) {
    for (int& fd : childFds) CloseIfOpen(fd);
    throw SystemError("fork failed");
  }
  if (pid == 0) {
    // The program gets the default disposition, as from a shell.
    signal(SIGPIPE, SIG_DFL);
    // Redirect files are already open, so their relative paths refer to the parent's folder, not
    // to this one.
    if (!cwd.empty() && !ChangeDirectory(cwd.c_str(), cwdParts)) _exit(126);
    // Out of the way of 0 to 2 first, so that no dup2 overwrites another's source.
    for (int& fd : childFds)
      if (fd >= 0) fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    for (int s = 0; s < 3; ++s) {
      if (childFds[s] >= 0) {
        // The copy made by dup2 lacks close-on-exec, so it survives into the program while its
        // source closes.
        if (dup2(childFds[s], s) < 0) _exit(126);
      } else if (redirects[s]->kind == Redirect::Kind::kClosed) {
        close(s);
      }
    }
    execvpe(args[0], args.data(), envp.data());
    // Reached only if exec failed. _exit skips the parent's exit handlers and buffered output,
    // which fork duplicated.
    _exit(127);
  }
  // If the parent kept its copy of an output pipe's write end, reading that pipe would never reach
  // the end.
  for (int& fd : childFds) CloseIfOpen(fd);
  child.pid_ = pid;
  return child;
}

Subprocess::Subprocess(Subprocess&& other) noexcept { *this = std::move(other); }

Subprocess& Subprocess::operator=(Subprocess&& other) noexcept {
  if (this != &other) {
    // Ends and reaps the child held so far before taking over the other one.
    Release();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = other.reaped_;
    status_ = other.status_;
    for (int s = 0; s < 3; ++s) fds_[s] = std::exchange(other.fds_[s], -1);
  }
  return *this;
}

Subprocess::~Subprocess() { Release(); }

void Subprocess::Release() {
  if (pid_ > 0 && !reaped_) {
    Kill();
    Wait();
  }
  for (int& fd : fds_) CloseIfOpen(fd);
  pid_ = -1;
}

void Subprocess::CloseFd(int stream) { CloseIfOpen(fds_[stream]); }

std::optional<ExitStatus> Subprocess::TryWait() {
  if (reaped_) return status_;
  int status = 0;
  // Zero means that the child still runs. A match also reaps it, so the status is stored for later
  // calls.
  if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  reaped_ = true;
  status_ = Decode(status);
  return status_;
}

ExitStatus Subprocess::Wait(rusage* usage) {
  // `usage` stays untouched if the child was reaped earlier.
  if (reaped_) return status_;
  int status = 0;
  while (wait4(pid_, &status, 0, usage) < 0) {
    if (errno != EINTR) throw SystemError("wait4 failed");
  }
  reaped_ = true;
  status_ = Decode(status);
  return status_;
}

void Subprocess::WaitForEndUnreaped() {
  if (reaped_) return;
  siginfo_t info{};
  // WNOWAIT leaves the child waitable, so reaped_ stays false and a later Wait still collects it.
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) throw SystemError("waitid failed");
  }
}

void Subprocess::Kill() {
  if (pid_ > 0 && !reaped_) kill(pid_, SIGKILL);
}

RunResult Run(const std::vector<std::string>& argv, const SubprocessOptions& options,
              const RunOptions& run) {
  // A write to a child that has already gone must not end this process.
  signal(SIGPIPE, SIG_IGN);
  Subprocess child = Subprocess::Start(argv, options);
  RunResult result;
  size_t fed = 0;
  if (child.fd(0) >= 0) {
    if (run.input.empty())
      child.CloseFd(0);
    else
      fcntl(child.fd(0), F_SETFL, O_NONBLOCK);
  }
  std::string* sinks[3] = {nullptr, &result.out, &result.err};
  const auto deadline = std::chrono::steady_clock::now() + run.timeout;
  std::optional<ExitStatus> status;
  for (;;) {
    pollfd polls[3];
    int streams[3];
    nfds_t count = 0;
    for (int s = 0; s < 3; ++s) {
      if (child.fd(s) < 0) continue;
      polls[count] = {child.fd(s), static_cast<short>(s == 0 ? POLLOUT : POLLIN), 0};
      streams[count++] = s;
    }
    if (count > 0 && poll(polls, count, 20) > 0) {
      for (nfds_t i = 0; i < count; ++i) {
        if (polls[i].revents == 0) continue;
        const int s = streams[i];
        if (s == 0) {
          const ssize_t n = write(child.fd(0), run.input.data() + fed, run.input.size() - fed);
          if (n > 0) fed += static_cast<size_t>(n);
          if ((n < 0 && errno != EINTR && errno != EAGAIN) || fed == run.input.size())
            child.CloseFd(0);
          continue;
        }
        char buf[4096];
        const ssize_t n = read(child.fd(s), buf, sizeof buf);
        if (n > 0) sinks[s]->append(buf, static_cast<size_t>(n));
        // A terminal reports the end of the child's side as EIO.
        bool done = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
        if (s == 1 && run.firstOutLineOnly) {
          if (const size_t eol = result.out.find('\n'); eol != std::string::npos) {
            result.out.resize(eol + 1);
            done = true;
          }
        }
        if (done) child.CloseFd(s);
      }
    } else if (count == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!status) status = child.TryWait();
    if (status) {
      child.CloseFd(0);
      if (child.fd(1) < 0 && child.fd(2) < 0) break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      result.timedOut = true;
      child.Kill();
      break;
    }
  }
  for (int s = 0; s < 3; ++s) child.CloseFd(s);
  result.status = child.Wait();
  return result;
}

}  // namespace testing_support
