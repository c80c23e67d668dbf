// Who else has a file open: the kernel's quick answer (a write lease on
// the patcher's own descriptor) must never hide a holder the walk over
// every process finds, whatever the patcher itself holds and wherever
// leases are refused.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_users.h"
#include "platform/file_users_posix.h"
#include "tests/support/file_holder.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using platform::file_users_posix::OnlyThisOpen;

namespace {

enum class Other { kNobody, kHoldsOpen, kMapsOnly };
enum class Here { kNothing, kOneDescriptor, kTwoDescriptors };

// A child that maps the file and closes its descriptor, as a program that
// reads a file through its mapping does: no /proc/PID/fd entry shows it.
class MappingChild {
 public:
  explicit MappingChild(const fs::path& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(path.c_str(), O_RDONLY);
      void* map = fd < 0 ? MAP_FAILED : ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
      if (fd >= 0) ::close(fd);
      const char answer = map == MAP_FAILED ? 'n' : 'y';
      (void)!::write(ready[1], &answer, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 'n';
    while (::read(ready[0], &answer, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    mapped_ = answer == 'y';
  }
  ~MappingChild() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool mapped() const { return mapped_; }

 private:
  pid_t pid_ = -1;
  bool mapped_ = false;
};

// The holder reports that it holds the file just before it takes its
// program name; the name is asked for once it has.
void AwaitProgramName(long pid, const std::string& program) {
  for (int tries = 0; tries < 10000; ++tries) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string first;
    std::getline(cmdline, first, '\0');
    if (first == program) return;
    ::usleep(1000);
  }
}

// Whether a file of its own, open once, gets a lease in `dir`: not where
// leases are switched off or the file system has none.
bool LeasesGranted(const fs::path& dir) {
  const fs::path probe = dir / "probe";
  std::ofstream(probe) << "probe";
  const int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
  const bool granted = OnlyThisOpen(fd);
  ::close(fd);
  fs::remove(probe);
  return granted;
}

// A file system or system that refuses every lease.
bool LeaseRefused(int) {
  errno = EINVAL;
  return false;
}

struct Case {
  const char* name;
  Other other;
  Here here;
  platform::file_users_posix::OnlyThisOpenTest lease;
  bool named;  // whether the holder is named, as the walk over the processes names it
};

TEST(FileUsers, TheQuickAnswerNamesTheHolderExactlyAsTheWalkDoes) {
  const Case cases[] = {
      {"nobody else, nothing here", Other::kNobody, Here::kNothing, OnlyThisOpen, false},
      {"nobody else, one descriptor here", Other::kNobody, Here::kOneDescriptor, OnlyThisOpen,
       false},
      {"nobody else, two descriptors here", Other::kNobody, Here::kTwoDescriptors, OnlyThisOpen,
       false},
      {"held open, nothing here", Other::kHoldsOpen, Here::kNothing, OnlyThisOpen, true},
      {"held open, one descriptor here", Other::kHoldsOpen, Here::kOneDescriptor, OnlyThisOpen,
       true},
      {"mapped only", Other::kMapsOnly, Here::kOneDescriptor, OnlyThisOpen, false},
      {"leases refused, held open", Other::kHoldsOpen, Here::kOneDescriptor, LeaseRefused, true},
      {"leases refused, nobody else", Other::kNobody, Here::kOneDescriptor, LeaseRefused, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    const fs::path part = dir.path() / "LINKDATA1.BIN";
    const fs::path other = dir.path() / "LINKDATA2.BIN";
    std::ofstream(part) << std::string(8192, 'p');
    std::ofstream(other) << "other";
    // The others first, so that no child inherits this process's descriptors.
    std::unique_ptr<testing_support::FileHolder> holder;
    std::unique_ptr<MappingChild> mapper;
    if (c.other == Other::kHoldsOpen) {
      holder = testing_support::FileHolder::HoldWithoutLock(part, "game.exe");
      AwaitProgramName(holder->Pid(), "game.exe");
    }
    if (c.other == Other::kMapsOnly) {
      mapper = std::make_unique<MappingChild>(part);
      ASSERT_TRUE(mapper->mapped());
    }
    std::vector<int> own;
    const int count = c.here == Here::kNothing ? 0 : c.here == Here::kOneDescriptor ? 1 : 2;
    for (int i = 0; i < count; ++i) own.push_back(::open(part.c_str(), O_RDWR | O_CLOEXEC));
    const std::vector<std::wstring> paths{other.wstring(), part.wstring()};

    const auto quick = platform::file_users_posix::OtherProcessUsing(paths, c.lease);
    const auto walked = platform::file_users_posix::ScanProcesses(paths);
    EXPECT_EQ(quick.has_value(), c.named);
    EXPECT_EQ(walked.has_value(), c.named);
    if (quick && walked) {
      EXPECT_EQ(quick->pid, walked->pid);
      EXPECT_EQ(quick->pid, static_cast<uint64_t>(holder->Pid()));
      EXPECT_EQ(quick->program, L"game.exe");
      EXPECT_EQ(quick->path, part.wstring());
    }
    // The kernel's answer itself, on this process's one descriptor (where
    // this file system grants leases at all).
    if (c.here == Here::kOneDescriptor && c.lease == OnlyThisOpen && LeasesGranted(dir.path())) {
      EXPECT_EQ(OnlyThisOpen(own[0]), c.other == Other::kNobody);
    }
    for (int fd : own) ::close(fd);
  }
}

}  // namespace
#endif
