// After a replacement, the temporaries that a writer killed between
// creating and renaming left beside the target go; anything that may be a
// live writer's, a link, a file with another name, or another target's
// temporary stays.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/file_replace.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// Last written two hours ago.
void Age(const fs::path& path) {
  const auto twoHours = std::chrono::hours(2);
  fs::last_write_time(path, fs::file_time_type::clock::now() - twoHours);
}

TEST(StaleTemporarySweep, OnlyOldPlainTemporariesOfThisTargetGo) {
  testing_support::TempDir dir;
  const fs::path target = dir.path() / "LINKDATA.undo";
  Write(target, "old");
  const fs::path elsewhere = dir.path() / "elsewhere";
  Write(elsewhere, "someone's");
  struct Case {
    const char* name;
    enum { kOld, kFresh, kLink, kTwoNames } kind;
    bool removed;
  };
  const Case cases[] = {
      {"LINKDATA.undo.partial-00ff00ff00ff00ff-0", Case::kOld, true},
      {"LINKDATA.undo.partial-0123456789abcdef-3", Case::kFresh, false},  // maybe a live writer's
      {"LINKDATA.undo.partial-deadbeefcafef00d-1", Case::kLink, false},
      {"LINKDATA.undo.partial-cafef00ddeadbeef-2", Case::kTwoNames, false},
      {"LINKDATA.undo.partial-00FF00FF00FF00FF-0", Case::kOld, false},  // not our pattern
      {"patch.exe.partial-00ff00ff00ff00ff-0", Case::kOld, false},      // another target's
  };
  for (const Case& c : cases) {
    const fs::path path = dir.path() / c.name;
    switch (c.kind) {
      case Case::kOld:
        Write(path, "stale");
        Age(path);
        break;
      case Case::kFresh:
        Write(path, "fresh");
        break;
      case Case::kLink:
        fs::create_symlink(elsewhere, path);
        Age(elsewhere);
        break;
      case Case::kTwoNames:
        Write(path, "linked");
        Age(path);
        fs::create_hard_link(path, dir.path() / "second name");
        break;
    }
  }
  const std::string data = "new";
  const platform::ReplaceResult r =
      platform::ReplaceFileDurably(dir.path() / "LINKDATA.undo.partial-1111111111111111-0", target,
                                   data.data(), data.size(), false);
  ASSERT_TRUE(static_cast<bool>(r));
  for (const Case& c : cases)
    EXPECT_EQ(fs::symlink_status(dir.path() / c.name).type() == fs::file_type::not_found, c.removed)
        << c.name;
  EXPECT_TRUE(fs::exists(elsewhere));
  EXPECT_TRUE(fs::exists(dir.path() / "second name"));
}

}  // namespace
#endif
