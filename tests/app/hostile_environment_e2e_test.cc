// The run in an environment that works against it: standard streams that
// are closed, broken or full, archive files that are not regular files,
// and game folders whose paths are not UTF-8 or longer than the system's
// path limit. Either every record is applied exactly as in a plain run, or
// the run is refused with its usual message and nothing is written; it
// never hangs and never dies of a signal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "tests/app/e2e_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;
using authoring::Payload;
using e2e::kPrompt;
using testing_support::OutputSink;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;

const char* const kArchiveFiles[] = {"LINKDATA0.BIN", "LINKDATA1.BIN", "LINKDATA2.BIN",
                                     "LINKDATA3.BIN", "LINKDATA.idx"};

// The archive files that are regular files, by name; others are left out,
// since reading a FIFO would wait for a writer.
std::map<std::string, Bytes> RegularContents(const fs::path& folder) {
  std::map<std::string, Bytes> files;
  for (const char* name : kArchiveFiles)
    if (fs::is_regular_file(folder / name)) files[name] = authoring::ReadFile(folder / name);
  return files;
}

// A chain of folders below `base` whose path passes 4096 bytes; the game
// folder is moved to its bottom and back. Everything is done relative to
// open folders, since no path that long can be handed to the system.
class LongFolder {
 public:
  LongFolder(const fs::path& base, const std::string& game) : base_(base), game_(game) {
    int parent = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    fds_.push_back(parent);
    path_ = base;
    while (path_.string().size() <= 4200) {
      const std::string name(200, 'd');
      if (mkdirat(parent, name.c_str(), 0700) != 0) break;
      parent = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY);
      fds_.push_back(parent);
      path_ /= name;
    }
    if (renameat(fds_.front(), game.c_str(), fds_.back(), game.c_str()) == 0) moved_ = true;
  }
  ~LongFolder() {
    MoveBack();
    for (size_t i = fds_.size() - 1; i > 0; --i) {
      close(fds_[i]);
      unlinkat(fds_[i - 1], std::string(200, 'd').c_str(), AT_REMOVEDIR);
    }
    close(fds_.front());
  }
  void MoveBack() {
    if (moved_ && renameat(fds_.back(), game_.c_str(), fds_.front(), game_.c_str()) == 0)
      moved_ = false;
  }
  bool ready() const { return moved_ && path_.string().size() > 4096; }
  fs::path gameFolder() const { return path_ / game_; }

 private:
  fs::path base_;
  std::string game_;
  std::vector<int> fds_;
  fs::path path_;
  bool moved_ = false;
};

// What a case changes before the run: the folder the run happens in (the
// game folder, where the patch executable also lies) and its streams.
struct Stage {
  fs::path base;    // holds the game folder "game"
  fs::path folder;  // where the run happens
  ProcessOptions options;
  std::unique_ptr<LongFolder> longFolder;
  bool noStdHandles = false;  // started through $PATCHER_NO_STD_HANDLES
};

// The program, itself started by the launcher, that starts the patcher with
// no console and no standard handles: $PATCHER_NO_STD_HANDLES, split at
// blanks (tests/holdfile/nostdhandles.cc).
std::vector<std::string> NoStdHandlesStarter() {
  std::vector<std::string> words;
  if (const char* env = std::getenv("PATCHER_NO_STD_HANDLES"); env != nullptr) {
    std::istringstream in(env);
    for (std::string w; in >> w;) words.push_back(w);
  }
  return words;
}

void ReplaceWithFifo(const fs::path& file) {
  fs::remove(file);
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
}

class HostileEnvironmentEndToEnd : public testing::Test {
 protected:
  static Installation Layout() {
    Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
    inst.parts[1][7] = EntrySpec::Compressed(
        EntrySpec::Motion(authoring::PatternBytes(0x8400, 5), 4).stored, 0x4000);
    return inst;
  }
  // Several records on every part, so that a run cut short leaves some out.
  static Payload Records() {
    Payload p;
    for (uint32_t part = 0; part < 4; ++part)
      for (uint32_t i = 0; i < 3; ++i)
        p.records.push_back(
            {part, 20 + i, PATCH_TYPE_DATA, authoring::PatternBytes(16, part * 7 + i)});
    p.records.push_back({1, 7, PATCH_TYPE_MOTION, authoring::PatternBytes(0x8400, 6)});
    return p;
  }
  static void Prepare(const fs::path& folder) {
    fs::create_directories(folder);
    Layout().Write(folder);
    testing_support::MakePatch(folder, Records());
  }
  // Started by a relative name, which works however long the folder's path is.
  static ProcessResult RunIn(const fs::path& folder, const ProcessOptions& options,
                             const std::vector<std::string>& starter = {}) {
    std::vector<std::string> argv = testing_support::PatcherLauncher();
    argv.insert(argv.end(), starter.begin(), starter.end());
    argv.push_back("./patch" + testing_support::PatcherUnderTest().extension().string());
    return testing_support::RunProgram(argv, folder, options);
  }
  static bool UnderAnotherSystem() { return !testing_support::PatcherLauncher().empty(); }
};

TEST_F(HostileEnvironmentEndToEnd, AppliesEverythingOrRefusesCleanly) {
  // The plain run every applying case must match, byte for byte.
  testing_support::TempDir reference;
  Prepare(reference.path() / "game");
  ProcessOptions plain;
  plain.input = "\n";
  const ProcessResult referenceRun = RunIn(reference.path() / "game", plain);
  ASSERT_FALSE(referenceRun.timedOut);
  ASSERT_THAT(referenceRun.output, testing::HasSubstr("Success!\n")) << referenceRun.output;
  const auto patched = RegularContents(reference.path() / "game");
  const std::string firstLine = referenceRun.output.substr(0, referenceRun.output.find('\n') + 1);

  enum Where { kAnywhere, kPosix, kWindows };
  struct Case {
    const char* name;
    Where where;
    std::function<void(Stage&)> arrange;
    const char* refusal;  // nullptr: every record is applied
  } const cases[] = {
      // Standard streams.
      {"standard input closed", kPosix, [](Stage& s) { s.options.closeInput = true; }, nullptr},
      {"standard output closed", kPosix, [](Stage& s) { s.options.output = OutputSink::kClosed; },
       nullptr},
      {"input and output closed", kPosix,
       [](Stage& s) {
         s.options.closeInput = true;
         s.options.output = OutputSink::kClosed;
       },
       nullptr},
      {"all three closed", kPosix,
       [](Stage& s) {
         s.options.closeInput = s.options.closeErrors = true;
         s.options.output = OutputSink::kClosed;
       },
       nullptr},
      // What "all three closed" is on Windows: a launcher that passes no
      // standard handles; every message is dropped and the run goes on.
      {"no console and no standard handles", kWindows, [](Stage& s) { s.noStdHandles = true; },
       nullptr},
      {"reader gone before the start", kAnywhere,
       [](Stage& s) { s.options.output = OutputSink::kReaderGone; }, nullptr},
      {"reader gone after the first line", kAnywhere,
       [](Stage& s) { s.options.output = OutputSink::kFirstLineOnly; }, nullptr},
      {"output device full", kPosix, [](Stage& s) { s.options.output = OutputSink::kFullDevice; },
       nullptr},
      // Archive files that are not regular files.
      {"index is a FIFO", kPosix, [](Stage& s) { ReplaceWithFifo(s.folder / "LINKDATA.idx"); },
       "Can't open LINKDATA0.BIN\n"},
      {"part 0 is a FIFO", kPosix, [](Stage& s) { ReplaceWithFifo(s.folder / "LINKDATA0.BIN"); },
       "Can't open LINKDATA0.BIN\n"},
      {"part 2 is a FIFO", kPosix, [](Stage& s) { ReplaceWithFifo(s.folder / "LINKDATA2.BIN"); },
       "Can't open LINKDATA2.BIN\n"},
      {"part 3 is a link to a device", kPosix,
       [](Stage& s) {
         fs::remove(s.folder / "LINKDATA3.BIN");
         fs::create_symlink("/dev/zero", s.folder / "LINKDATA3.BIN");
       },
       "Can't open LINKDATA3.BIN\n"},
      {"part 1 is a link to a regular file", kPosix,
       [](Stage& s) {
         fs::rename(s.folder / "LINKDATA1.BIN", s.base / "elsewhere.bin");
         fs::create_symlink(s.base / "elsewhere.bin", s.folder / "LINKDATA1.BIN");
       },
       nullptr},
      // Folder paths.
      {"folder name not UTF-8", kPosix,
       [](Stage& s) {
         const fs::path renamed = s.base / std::string("caf\xe9");
         fs::rename(s.folder, renamed);
         s.folder = renamed;
       },
       nullptr},
      {"folder path past 4096 bytes", kPosix,
       [](Stage& s) {
         s.longFolder = std::make_unique<LongFolder>(s.base, "game");
         ASSERT_TRUE(s.longFolder->ready());
         s.folder = s.longFolder->gameFolder();
       },
       nullptr},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.where == kPosix && UnderAnotherSystem()) ||
        (c.where == kWindows && !UnderAnotherSystem()))
      continue;
    // A 32-bit build runs under qemu-user here, which itself aborts at
    // start when the folder it starts in is past the path limit (its
    // getcwd fails), before the program runs at all.
    if (sizeof(void*) == 4 && std::string(c.name) == "folder path past 4096 bytes") {
      std::printf("skipped under 32-bit emulation: %s\n", c.name);
      continue;
    }
    testing_support::TempDir base;
    Stage stage;
    stage.base = base.path();
    stage.folder = base.path() / "game";
    stage.options.input = "\n";
    stage.options.timeoutSeconds = 30;
    Prepare(stage.folder);
    c.arrange(stage);
    if (testing::Test::HasFatalFailure()) return;
    const bool longFolder = stage.longFolder != nullptr;
    const auto before = longFolder ? std::map<std::string, Bytes>{} : RegularContents(stage.folder);

    std::vector<std::string> starter;
    if (stage.noStdHandles) {
      starter = NoStdHandlesStarter();
      if (starter.empty()) {
        ADD_FAILURE() << "PATCHER_NO_STD_HANDLES names no starter (tests/holdfile/nostdhandles)";
        continue;
      }
    }
    const ProcessResult run = RunIn(stage.folder, stage.options, starter);
    if (longFolder) {
      stage.longFolder->MoveBack();
      stage.folder = base.path() / "game";
    }

    if (run.timedOut) {
      ADD_FAILURE() << "the run hung";
      continue;
    }
    EXPECT_FALSE(run.killedBySignal) << "signal " << run.exitCode - 128;
    const auto after = RegularContents(stage.folder);
    if (c.refusal != nullptr) {
      EXPECT_EQ(run.output, std::string(c.refusal) + kPrompt);
      EXPECT_TRUE(after == before) << "the archive changed";
      continue;
    }
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(after == patched) << "the archive differs from a plain run's";
    if (stage.noStdHandles) {
      EXPECT_EQ(run.output, "");
    } else if (stage.options.output == OutputSink::kCaptured) {
      EXPECT_EQ(run.output, referenceRun.output);
    } else if (stage.options.output == OutputSink::kFirstLineOnly) {
      EXPECT_EQ(run.output, firstLine);
    }
  }
}

}  // namespace
