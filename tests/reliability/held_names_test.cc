// Another program renames a file over one of the archive's names, or
// removes or replaces LINKDATA.undo, in the middle of a run (in process,
// right after the run's first write to a part). The run's writes went to
// the files it holds, which the folder no longer shows: it must not end as
// a success, and it rolls itself back through the files it holds.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "hash/sha256.h"
#include "testing/fault_injection.h"
#include "testing/in_process_run.h"
#include "testing/scenario.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fault = reliability::fault;
using reliability::ArchiveFiles;
using reliability::Scenario;

constexpr const char* kNames[] = {"LINKDATA0.BIN", "LINKDATA1.BIN", "LINKDATA2.BIN",
                                  "LINKDATA3.BIN", "LINKDATA.idx",  "LINKDATA.undo"};

std::string Hex(const Sha256Digest& d) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) s += {kHex[b >> 4], kHex[b & 15]};
  return s;
}

class HeldNames : public testing::Test {
 protected:
  void SetUp() override {
    scenario_ = Scenario::Small();
    scenario_.installation.Write(dir_.path());
    pristine_ = reliability::ReadArchiveFiles(dir_.path());
    patch_ = work_.path() / "patch.bin";
    authoring::WriteFile(patch_, scenario_.MakePayload().Build(0));
  }
  void TearDown() override { fault::Reset(); }

  // The SHA-256 of the five archive files and the journal, as their names
  // show them ("-": no such file).
  std::vector<std::string> Digests() const {
    std::vector<std::string> out;
    for (const char* name : kNames) {
      const fs::path path = dir_.path() / name;
      if (!fs::exists(path)) {
        out.push_back(std::string(name) + " -");
        continue;
      }
      const authoring::Bytes bytes = authoring::ReadFile(path);
      out.push_back(std::string(name) + " " + Hex(Sha256Of(bytes.data(), bytes.size())));
    }
    return out;
  }

  // The folder as it was before the patch, with no journal.
  void Reinstall() {
    for (const char* name : kNames) fs::remove(dir_.path() / name);
    for (const char* other : {"journal", "copy.BIN", "moved.BIN"}) fs::remove(dir_.path() / other);
    reliability::WriteArchiveFiles(dir_.path(), pristine_);
  }

  testing_support::TempDir dir_;
  testing_support::TempDir work_;  // outside the game folder
  Scenario scenario_;
  ArchiveFiles pristine_;
  fs::path patch_;
};

TEST_F(HeldNames, AFileTakenAwayDuringTheRunRollsItBack) {
  // An undisturbed run: its record lines, and the folder it leaves.
  const auto plain = reliability::RunInProcess(dir_.path(), patch_);
  ASSERT_EQ(plain.exitCode, 0) << plain.output;
  const std::string success = "Success!\nPress Any Key...";
  ASSERT_EQ(plain.output.substr(plain.output.size() - success.size()), success);
  const std::string records = plain.output.substr(0, plain.output.size() - success.size());
  const auto finished = Digests();
  // A journal that holds no record: its header alone.
  const authoring::Bytes journal = authoring::ReadFile(dir_.path() / "LINKDATA.undo");
  const std::string emptyJournal = Hex(Sha256Of(journal.data(), 16));
  Reinstall();
  const auto pristine = Digests();

  const fs::path dir = dir_.path();
  const fs::path aside = work_.path() / "aside";
  // A copy of the file as it was before the run, renamed over its name:
  // only the file the name shows differs.
  const auto renameCopyOver = [&](size_t file) {
    return [&, file] {
      authoring::WriteFile(aside, pristine_[file]);
      fs::rename(aside, dir / kNames[file]);
    };
  };
  const std::string foreign = "another program's own file";
  struct Case {
    const char* name;
    std::function<void()> action;
    std::string failed;  // the file the run names; empty: the run succeeds
    // The folder afterwards: as before the run (a copy renamed over a name
    // holds the bytes the file held), but for what the other program
    // removed or put there: these files' digests.
    std::map<size_t, std::string> changed;
  };
  const Case cases[] = {
      {"nothing happens", [] {}, "", {}},
      {"LINKDATA.undo removed",
       [&] { fs::remove(dir / "LINKDATA.undo"); },
       "LINKDATA.undo",
       {{5, "LINKDATA.undo -"}}},
      {"another file renamed over LINKDATA.undo",
       [&] {
         authoring::WriteFile(aside, authoring::Bytes(foreign.begin(), foreign.end()));
         fs::rename(aside, dir / "LINKDATA.undo");
       },
       "LINKDATA.undo",
       {{5, "LINKDATA.undo " + Hex(Sha256Of(foreign.data(), foreign.size()))}}},
      // The journal the link leads to keeps no record of the run.
      {"a link to the journal put in its place",
       [&] {
         fs::rename(dir / "LINKDATA.undo", dir / "journal");
         fs::create_symlink("journal", dir / "LINKDATA.undo");
       },
       "LINKDATA.undo",
       {{5, "LINKDATA.undo " + emptyJournal}}},
      {"a copy renamed over part 0", renameCopyOver(0), "LINKDATA0.BIN", {}},
      {"a copy renamed over part 3", renameCopyOver(3), "LINKDATA3.BIN", {}},
      {"a copy renamed over the index", renameCopyOver(4), "LINKDATA.idx", {}},
      {"part 2 removed",
       [&] { fs::remove(dir / "LINKDATA2.BIN"); },
       "LINKDATA2.BIN",
       {{2, "LINKDATA2.BIN -"}}},
      {"a link to a copy put in part 1's place",
       [&] {
         authoring::WriteFile(dir / "copy.BIN", pristine_[1]);
         fs::remove(dir / "LINKDATA1.BIN");
         fs::create_symlink("copy.BIN", dir / "LINKDATA1.BIN");
       },
       "LINKDATA1.BIN",
       {}},
      // The name still leads to the file the run holds: nothing was taken.
      {"part 1 moved, a link to it in its place",
       [&] {
         fs::rename(dir / "LINKDATA1.BIN", dir / "moved.BIN");
         fs::create_symlink("moved.BIN", dir / "LINKDATA1.BIN");
       },
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reinstall();
    fault::AfterFirstWriteTo(L".BIN", c.action);
    const auto r = reliability::RunInProcess(dir, patch_);
    fault::AfterFirstWriteTo(L"", nullptr);
    if (c.failed.empty()) {
      EXPECT_EQ(r.output, plain.output);
      EXPECT_EQ(r.exitCode, 0);
      // The journal's record holds the run's time: only the archive is compared.
      const auto after = Digests();
      EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 5),
                std::vector<std::string>(finished.begin(), finished.begin() + 5));
      EXPECT_NE(after[5], "LINKDATA.undo -");
      continue;
    }
    EXPECT_EQ(r.output, records + "Error: " + c.failed +
                            ": replaced or removed by another program during the run\n"
                            "Restored the archive as it was before this run\n"
                            "Press Any Key...");
    EXPECT_EQ(r.exitCode, 2);
    auto expected = pristine;
    for (const auto& [file, digest] : c.changed) expected[file] = digest;
    EXPECT_EQ(Digests(), expected);
  }
}

}  // namespace
