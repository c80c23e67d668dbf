// A folder whose names cannot be flushed to disk stops the run, and the
// message names that folder by its path, wherever the run was started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "testing/fault_injection.h"
#include "testing/in_process_run.h"
#include "testing/scenario.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fault = reliability::fault;

TEST(FolderFlush, AFailedFlushNamesTheGameFolderByItsPath) {
  const reliability::Scenario scenario = reliability::Scenario::Small();
  testing_support::TempDir dir;
  const fs::path game = dir.path() / "game";
  fs::create_directories(game);
  scenario.installation.Write(game);
  const auto pristine = reliability::ReadArchiveFiles(game);
  const fs::path patch = dir.path() / "patch.bin";
  authoring::WriteFile(patch, scenario.MakePayload().Build(0));

  struct Case {
    int error;
    const char* reason;
  };
  const Case cases[] = {{EIO, "Input/output error"}, {ENOSPC, "No space left on device"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    fault::Reset();
    fault::FailFolderFlushes(c.error);
    const auto r = reliability::RunInProcess(game, patch);
    fault::Reset();
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_THAT(r.output, testing::HasSubstr("Error: " + game.string() + ": " + c.reason))
        << r.output;
    EXPECT_THAT(r.output, testing::Not(testing::HasSubstr("Error: .:")));
    EXPECT_EQ(reliability::ReadArchiveFiles(game), pristine);
    // The journal it created goes again at once.
    EXPECT_FALSE(fs::exists(game / "LINKDATA.undo"));
    // With the folder flushing again, the next run patches as usual.
    const auto next = reliability::RunInProcess(game, patch);
    EXPECT_EQ(next.exitCode, 0) << next.output;
    reliability::WriteArchiveFiles(game, pristine);
    fs::remove(game / "LINKDATA.undo");
  }
}

}  // namespace
