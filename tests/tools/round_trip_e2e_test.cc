// The patch author's round trip, every step through the built programs:
// extract an entry, change bytes, build a patch, run it as a player does,
// and extract again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/patcher_process.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool_runner.h"
#include "tools/authoring/installation.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;
using testing_support::TempDir;
using tools_testing::RunTool;

struct RoundTrip {
  const char* name;
  std::string part;
  std::string index;
  bool motion;
  EntrySpec entry;
};

TEST(AuthorRoundTrip, ExtractEditBuildRunExtract) {
  const Bytes motionEntry =
      EntrySpec::Motion(authoring::PatternBytes(0x8400, 1), 4, authoring::PatternBytes(64, 2))
          .stored;
  const RoundTrip cases[] = {
      {"plain entry", "0", "12", false,
       EntrySpec::Uncompressed(authoring::PatternBytes(300, 3))},
      {"compressed entry", "1", "77", false,
       EntrySpec::Compressed(authoring::PatternBytes(5000, 4), 0x800,
                             authoring::BlockPolicy::kAllCompressed)},
      {"motion region", "2", "5", true, EntrySpec::Uncompressed(motionEntry)},
      {"motion region of a compressed entry", "2", "6", true,
       EntrySpec::Compressed(motionEntry, 0x4000)},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const fs::path game = work.path() / "game";
    const fs::path before = work.path() / "before";
    Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
    inst.parts[std::stoi(c.part)][std::stoi(c.index)] = c.entry;
    for (const fs::path& dir : {game, before}) {
      fs::create_directories(dir);
      inst.Write(dir);
    }
    std::vector<std::string> extract{"extract", game.string(), c.part, c.index};
    if (c.motion) extract.push_back("--motion");

    // Extract, and change a few bytes.
    const fs::path edited = work.path() / "edited.bin";
    auto args = extract;
    args.push_back(edited.string());
    auto r = RunTool("archive-tool", args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Bytes bytes = authoring::ReadFile(edited);
    ASSERT_EQ(bytes.size(), c.motion ? 0x8400u : c.entry.size);
    for (size_t k : {size_t{0}, bytes.size() / 2, bytes.size() - 1}) bytes[k] ^= 0x5A;
    authoring::WriteFile(edited, bytes);

    // Build the patch from a manifest.
    const std::string manifestText =
        "# round trip\n" + c.part + " " + c.index + (c.motion ? " motion" : " data") +
        " edited.bin\n";
    const fs::path manifest = work.path() / "manifest.txt";
    authoring::WriteFile(manifest, Bytes(manifestText.begin(), manifestText.end()));
    const fs::path patch = work.path() / ("Patch" + testing_support::PatcherUnderTest().extension().string());
    r = RunTool("patch-builder",
                {"build", "--patcher", testing_support::PatcherUnderTest().string(), "--edition",
                 "1", "--manifest", manifest.string(), "--output", patch.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // Run it in the game folder, as a player does.
    const auto run = testing_support::RunPatchIn(game, patch);
    EXPECT_EQ(run.output, "Processing patch LINKDATA" + c.part + "-" + c.index +
                              ": Done\nSuccess!\nPress Any Key...");

    // Extract again: exactly the changed bytes.
    const fs::path after = work.path() / "after.bin";
    args = extract;
    args.push_back(after.string());
    r = RunTool("archive-tool", args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(authoring::ReadFile(after), bytes);

    // And no other entry reads differently.
    r = RunTool("archive-tool", {"diff", before.string(), game.string()});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.out,
                testing::HasSubstr("LINKDATA" + c.part + ".BIN entry " + c.index + ": 3 of "))
        << r.out;
    EXPECT_THAT(r.out, testing::HasSubstr("\n1 of 40714 entries read differently.\n")) << r.out;
  }
}

}  // namespace
