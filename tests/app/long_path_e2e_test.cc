// A game folder nested deeper than the classic 260-character path limit
// of Windows (players' libraries often are): the run, --check and --undo
// work there, given the folder on the command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;
using authoring::Installation;
using authoring::Payload;

TEST(LongPathEndToEnd, AGameFolderNestedPastTheClassicLimitIsPatchedAndUndone) {
  testing_support::TempDir work;
  fs::path game = work.path();
  while (game.string().size() < 300) game /= std::string(40, 'g');
  fs::create_directories(game);
  Installation::WithCounts(authoring::kReferenceCounts).Write(game);
  const testing_support::ArchiveSnapshot pristine = testing_support::ArchiveSnapshot::Take(game);
  Payload p;
  p.records = {{0, 12, PATCH_TYPE_DATA, authoring::PatternBytes(16, 3)}};
  const fs::path exe = testing_support::MakePatch(work.path(), p);

  const auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = testing_support::PatcherLauncher();
    argv.push_back(fs::absolute(exe).string());
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::RunProgram(argv, work.path(), "\n");
  };
  const auto check = run({"--check", game.string()});
  EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
  EXPECT_EQ(testing_support::ArchiveSnapshot::Take(game), pristine);

  const auto patched = run({game.string()});
  EXPECT_EQ(patched.output,
            "Processing patch LINKDATA0-12: Done\n" + std::string(e2e::kSuccess) + e2e::kPrompt)
      << patched.errors;
  EXPECT_TRUE(fs::exists(game / "LINKDATA.undo"));
  EXPECT_NE(testing_support::ArchiveSnapshot::Take(game), pristine);

  const auto undone = run({"--undo", game.string()});
  EXPECT_EQ(undone.exitCode, 0) << undone.output << undone.errors;
  EXPECT_EQ(testing_support::ArchiveSnapshot::Take(game), pristine);
  EXPECT_FALSE(fs::exists(game / "LINKDATA.undo"));
}

}  // namespace
