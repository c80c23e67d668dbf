/*
 * Keeps a file open or locked for a test, through a descriptor in this process or through a child
 * process. The creating functions return once the hold is in place: a child must first print
 * "held" on its piped output, and a failure throws. An object ends up with either fd_ or holder_
 * set, and Pid() tells the two cases apart by holder_.
 */
#include "tests/support/file_holder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/subprocess.h"

namespace testing_support {

namespace {

// Unset or blank gives no words, which sends HoldExclusively to the in-process lock.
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
    // Single-byte reads leave whatever follows the line in the pipe; a last "held" without a
    // newline does not count.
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
  // A flock belongs to the open file description, so a child that inherited the descriptor could
  // keep the lock after this object is gone.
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
  SubprocessOptions options;
  options.out = Redirect::Pipe();
  // The pipe stays open while the holder lives, so a late line cannot
  // end it with SIGPIPE.
  holder->holder_ = std::make_unique<Subprocess>(Subprocess::Start(argv, options));
  if (!WaitForHeld(holder->holder_->fd(1)))
    throw std::runtime_error("the file holder did not hold " + path.string());
  return holder;
}

std::unique_ptr<FileHolder> FileHolder::HoldWithoutLock(const std::filesystem::path& path,
                                                        const std::string& program) {
  std::unique_ptr<FileHolder> holder(new FileHolder);
  SubprocessOptions options;
  options.out = Redirect::Pipe();
  // The shell gets the path as $0 and the name as $1. Descriptor 3 stays open across the exec, and
  // sleep takes over the shell's process id, so the hold ends by itself after 600 seconds.
  holder->holder_ = std::make_unique<Subprocess>(
      Subprocess::Start({"bash", "-c", "exec 3<\"$0\" && echo held && exec -a \"$1\" sleep 600",
                         path.string(), program},
                        options));
  if (!WaitForHeld(holder->holder_->fd(1)))
    throw std::runtime_error("the file holder did not hold " + path.string());
  return holder;
}

long FileHolder::Pid() const { return holder_ ? holder_->pid() : static_cast<long>(getpid()); }

FileHolder::~FileHolder() {
  holder_.reset();
  if (fd_ >= 0) close(fd_);
}

}  // namespace testing_support
