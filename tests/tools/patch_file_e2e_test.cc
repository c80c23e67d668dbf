// A patch file (the payload alone, from patch-builder's --patch-file)
// through the built programs: built, checked and applied by a bare patcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/archive_snapshot.h"
#include "tests/support/patcher_process.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool_runner.h"
#include "tools/authoring/installation.h"
#include "tools/sample-installation/sample_layout.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using testing::HasSubstr;
using testing_support::ArchiveSnapshot;
using testing_support::TempDir;
using tools_testing::RunTool;

// The command line is the launcher's words, then the patcher, then args in their order.
// fs::absolute resolves the patcher against the test's own current directory, so the path still
// names it if the child process starts in another one.
testing_support::ProcessResult RunPatcher(const fs::path& game, std::vector<std::string> args,
                                          const std::string& input) {
  std::vector<std::string> argv = testing_support::PatcherLauncher();
  argv.push_back(fs::absolute(testing_support::PatcherUnderTest()).string());
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_support::RunProgram(argv, game, input);
}

TEST(AuthorRoundTrip, PatchFileServesABarePatcher) {
  TempDir work;
  const fs::path original = work.path() / "original";
  const fs::path modified = work.path() / "modified";
  auto r = RunTool("sample-installation", {original.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  // Entry 12 of part 0 changed, as an edited file and as a changed folder.
  const fs::path edited = work.path() / "edited.bin";
  r = RunTool("archive-tool", {"extract", original.string(), "0", "12", edited.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Bytes bytes = authoring::ReadFile(edited);
  // XOR with a nonzero value changes the byte whatever it held, so the entry is sure to differ.
  // at() throws on an empty entry instead of writing outside it.
  bytes.at(0) ^= 0x5A;
  authoring::WriteFile(edited, bytes);
  // The manifest names edited.bin without a directory; the file lies beside manifest.txt in the
  // work folder.
  const std::string manifestText = "0 12 data edited.bin\n";
  const fs::path manifest = work.path() / "manifest.txt";
  authoring::WriteFile(manifest, Bytes(manifestText.begin(), manifestText.end()));
  // MakeSampleInstallation has to describe the same entries that the sample-installation tool
  // wrote to original. If the two differed anywhere but entry 12, the two-folder build would pick
  // up more changes than the one "Processing patch" line expected below.
  authoring::Installation inst = MakeSampleInstallation();
  inst.parts[0][12] = authoring::EntrySpec::Uncompressed(bytes);
  fs::create_directories(modified);
  inst.Write(modified);

  struct Case {
    const char* name;
    std::vector<std::string> source;
  };
  // Both sources describe the same one-byte change, so one set of expectations serves both. The
  // manifest case states the edition; the folder case gives none.
  const Case cases[] = {
      {"from a manifest", {"--edition", "1", "--manifest", manifest.string()}},
      {"from two folders", {"--from", original.string(), "--to", modified.string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path game = work.path() / "game";
    // The work folder outlives both cases, so the second would otherwise find the first one's
    // patched files, and fs::copy fails on files that exist. On the first pass there is nothing to
    // remove, which is not an error.
    fs::remove_all(game);
    fs::copy(original, game);
    // Taken before the patcher runs, to show that the check leaves the archives as they were.
    const ArchiveSnapshot pristine = ArchiveSnapshot::Take(game);
    const fs::path patch = work.path() / "MyMod.patch";
    std::vector<std::string> args = {"build"};
    args.insert(args.end(), c.source.begin(), c.source.end());
    args.insert(args.end(), {"--title", "My Mod", "--patch-file", "--output", patch.string()});
    r = RunTool("patch-builder", args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The payload alone: far smaller than any patcher, and not a program.
    EXPECT_LT(fs::file_size(patch), 4096u);
    EXPECT_EQ(fs::status(patch).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_THAT(r.out, HasSubstr("Wrote " + patch.string() + ": " +
                                 std::to_string(fs::file_size(patch)) + " bytes"));

    r = RunTool("patch-builder", {"list", patch.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(" bytes, a patch file (the payload alone)\nVersion 1, edition 1"));

    // The check has to come before the applying run, since it expects a folder where the patch can
    // still be installed. It gets no input, while the run below is sent a newline for its closing
    // key prompt.
    const auto check = RunPatcher(game, {"--check", patch.string()}, "");
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // The file's name, then the verdict, then the report as for a patch executable.
    EXPECT_THAT(check.output, HasSubstr("Patch file: MyMod.patch\nMy Mod can be installed here: "));
    EXPECT_THAT(check.output, HasSubstr(" free\nPatch: \"My Mod\"\n"));
    EXPECT_THAT(check.output, HasSubstr("writing nothing:\nProcessing patch LINKDATA0-12: Done\n"
                                        "Success!\n"));
    EXPECT_EQ(ArchiveSnapshot::Take(game), pristine);
    // Applying a patch may leave an undo file, but a check must not start one.
    EXPECT_FALSE(fs::exists(game / "LINKDATA.undo"));

    const auto run = RunPatcher(game, {patch.string()}, "\n");
    // The whole output is compared, so an applying run may not print the "Patch file:" line that
    // the check begins with.
    EXPECT_EQ(run.output, "Processing patch LINKDATA0-12: Done\nSuccess!\nPress Any Key...");
    EXPECT_EQ(run.exitCode, 0);
    // Both cases are compared with the modified folder, so the patch made from the manifest must
    // give the same result as the one made from folders.
    r = RunTool("archive-tool", {"diff", modified.string(), game.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
  }

  // A patch file has no patcher to build on.
  r = RunTool("patch-builder", {"build", "--patcher", testing_support::PatcherUnderTest().string(),
                                "--edition", "1", "--manifest", manifest.string(), "--patch-file",
                                "--output", (work.path() / "Both.patch").string()});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_THAT(r.err, HasSubstr("--patch-file writes the patch data alone"));
  // A refusal must come before the output file is created; a half-made patch left behind would
  // fail here.
  EXPECT_FALSE(fs::exists(work.path() / "Both.patch"));
}

}  // namespace
