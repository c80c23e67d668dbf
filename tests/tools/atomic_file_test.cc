// Atomic writes: the temporary file never reuses an existing name, and a
// failure names the file asked for and leaves it as it was.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/support/temp_dir.h"
#include "tools/authoring/atomic_file.h"
#include "tools/authoring/bytes.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using testing_support::TempDir;

// The file names in `dir`, sorted.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // directory_iterator gives entries in no set order, so two listings of an unchanged folder are
  // sure to compare equal only once sorted.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFile, NeverWritesThroughATakenTemporaryName) {
  TempDir dir;
  const fs::path target = dir.path() / "out.bin";
  const fs::path victim = dir.path() / "victim.bin";
  authoring::WriteFile(victim, {4, 5, 6});
  // The first names are a file, a link to another file and a dangling link.
  authoring::WriteFile(authoring::TemporaryNameFor(target, 0), {1, 2, 3});
  // A writer that opened this name without insisting on a new file would follow the link and
  // overwrite victim.bin; through the dangling link below it would create "nowhere".
  fs::create_symlink(victim, authoring::TemporaryNameFor(target, 1));
  fs::create_symlink(dir.path() / "nowhere", authoring::TemporaryNameFor(target, 2));
  const auto before = Names(dir.path());

  const Bytes data = authoring::PatternBytes(5000, 1);
  authoring::WriteFileAtomically(target, data);
  EXPECT_EQ(authoring::ReadFile(target), data);
  EXPECT_EQ(authoring::ReadFile(authoring::TemporaryNameFor(target, 0)), (Bytes{1, 2, 3}));
  EXPECT_EQ(authoring::ReadFile(victim), (Bytes{4, 5, 6}));
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  auto after = Names(dir.path());
  // out.bin did not exist when `before` was taken, so its name is dropped to leave two lists that
  // must match.
  after.erase(std::find(after.begin(), after.end(), "out.bin"));
  EXPECT_EQ(after, before) << "the temporary file is gone and nothing else changed";
}

// Lowers the file size limit for this process while it lives, so that a
// write fails as on a full disk (EFBIG instead of a signal).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // SIGXFSZ ends the process by default, so it is ignored before the limit drops. The destructor
    // lifts the limit before it restores the handler, for the same reason.
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // Only the soft limit moves. The hard limit stays as saved, so the destructor can raise the
    // soft one again without privileges.
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_{};
};

TEST(AtomicFile, AFailureNamesTheRequestedFileAndLeavesItAsItWas) {
  TempDir dir;
  const fs::path target = dir.path() / "out.bin";
  const std::string name = target.string();
  struct Case {
    const char* what;
    fs::path path;
    std::function<void()> arrange;
    std::string message;
    rlim_t sizeLimit = RLIM_INFINITY;
  };
  const Case cases[] = {
      {"every temporary name taken", target,
       [&] {
         for (unsigned i = 0; i < authoring::kTemporaryNameAttempts; ++i)
           authoring::WriteFile(authoring::TemporaryNameFor(target, i), {9});
       },
       "cannot create " + name + ": File exists (every temporary name beside it is taken)"},
      {"no such folder", dir.path() / "none" / "out.bin", [] {},
       "cannot create " + (dir.path() / "none" / "out.bin").string() +
           ": No such file or directory"},
      {"write fails part way", target, [] {}, "cannot write " + name + ": File too large", 1000},
      {"a folder in the way", dir.path(), [] {}, dir.path().string() + " is a folder"},
  };
  const Bytes data = authoring::PatternBytes(4096, 2);
  for (const Case& c : cases)
    for (const bool streamed : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (streamed ? ", streamed" : ""));
      authoring::WriteFile(target, {7, 7, 7});
      c.arrange();
      const auto before = Names(dir.path());
      std::string error;
      try {
        FileSizeLimit limit(c.sizeLimit);
        if (streamed) {
          authoring::AtomicFileStream file(c.path);
          for (size_t at = 0; at < data.size(); at += 512) file.Append(data.data() + at, 512);
          file.Commit();
        } else {
          authoring::WriteFileAtomically(c.path, data);
        }
      } catch (const std::runtime_error& e) {
        error = e.what();
      }
      EXPECT_EQ(error, c.message);
      EXPECT_EQ(authoring::ReadFile(target), (Bytes{7, 7, 7}));
      EXPECT_EQ(Names(dir.path()), before) << "no temporary file is left behind";
      for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path() != target) fs::remove(e.path());
    }
}

// A streamed write reads back what it wrote, appears only at Commit, and
// is gone without a trace when abandoned before.
TEST(AtomicFile, AStreamAppearsWholeOrNotAtAll) {
  TempDir dir;
  const fs::path target = dir.path() / "out.bin";
  authoring::WriteFile(target, {7, 7, 7});
  const Bytes data = authoring::PatternBytes(3000, 3);
  // The abandoned round comes first because the target gets its old bytes only once, above; after
  // a commit it would no longer hold 7, 7, 7.
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "abandoned");
    {
      authoring::AtomicFileStream file(target);
      file.Append(data.data(), 1000);
      file.Append(data.data() + 1000, 2000);
      Bytes back(1500);
      // Reads bytes 700 to 2199, across the seam at 1000 between the two appends.
      file.ReadBack(700, back.data(), back.size());
      EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 700));
      // 2000 + 1500 is 3500, past the 3000 bytes appended so far, so the range is refused.
      EXPECT_THROW(file.ReadBack(2000, back.data(), back.size()), std::runtime_error);
      EXPECT_EQ(authoring::ReadFile(target), (Bytes{7, 7, 7}));
      // Without Commit, leaving this block destroys the stream, and that alone has to remove the
      // temporary file.
      if (commit) file.Commit();
    }
    EXPECT_EQ(authoring::ReadFile(target), commit ? data : (Bytes{7, 7, 7}));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.bin"});
  }
}

}  // namespace
