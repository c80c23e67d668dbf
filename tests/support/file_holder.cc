#include "tests/support/file_holder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

namespace {

std::vector<std::string> HolderCommand() {
  std::vector<std::string> words;
  if (const char* env = std::getenv("PATCHER_FILE_HOLDER"); env != nullptr) {
    std::istringstream in(env);
    for (std::string w; in >> w;) words.push_back(w);
  }
  return words;
}

// Reads the holder's output until it reports "held"; false when it ends first.
bool WaitForHeld(int fd) {
  std::string line;
  char c;
  for (;;) {
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "held") return true;
      line.clear();
    } else {
      line.push_back(c);
    }
  }
}

}  // namespace

std::unique_ptr<FileHolder> FileHolder::HoldInProcess(const std::filesystem::path& path) {
  std::unique_ptr<FileHolder> holder(new FileHolder);
  holder->fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (holder->fd_ < 0) throw std::runtime_error("cannot open " + path.string());
  if (flock(holder->fd_, LOCK_EX | LOCK_NB) != 0)
    throw std::runtime_error("cannot lock " + path.string() + ": " + std::strerror(errno));
  return holder;
}

std::unique_ptr<FileHolder> FileHolder::HoldExclusively(const std::filesystem::path& path) {
  std::vector<std::string> argv = HolderCommand();
  if (argv.empty()) return HoldInProcess(path);

  std::unique_ptr<FileHolder> holder(new FileHolder);
  argv.push_back(path.string());
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  holder->pid_ = pid;
  // The pipe stays open while the holder lives, so a late line cannot
  // end it with SIGPIPE.
  holder->fd_ = out[0];
  const bool held = WaitForHeld(out[0]);
  if (!held) throw std::runtime_error("the file holder did not hold " + path.string());
  return holder;
}

FileHolder::~FileHolder() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (fd_ >= 0) close(fd_);
}

}  // namespace testing_support
