// No output of archive-tool or patch-builder lands on a game archive's
// files: not in the folders the command names, not in any other folder,
// not through a link. Each refusal writes nothing anywhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "archive/sha256.h"
#include "tests/support/patcher_process.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool_runner.h"
#include "tools/authoring/installation.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;
using testing::HasSubstr;
using testing_support::TempDir;
using tools_testing::RunTool;

constexpr const char* kFiles[] = {"LINKDATA0.BIN", "LINKDATA1.BIN", "LINKDATA2.BIN",
                                  "LINKDATA3.BIN", "LINKDATA.idx",  "LINKDATA.undo"};

// SHA-256 of the five archive files and the journal of `dir`, "-" where
// one is missing.
std::vector<std::string> Digests(const fs::path& dir) {
  std::vector<std::string> digests;
  for (const char* name : kFiles) {
    const fs::path file = dir / name;
    if (!fs::exists(fs::symlink_status(file))) {
      digests.push_back("-");
      continue;
    }
    const Bytes bytes = authoring::ReadFile(file);
    std::string hex;
    for (uint8_t b : Sha256Of(bytes.data(), bytes.size())) {
      hex += "0123456789abcdef"[b >> 4];
      hex += "0123456789abcdef"[b & 15];
    }
    digests.push_back(hex);
  }
  return digests;
}

// Every name under `dir` with its kind, links not followed.
std::map<std::string, fs::file_type> Tree(const fs::path& dir) {
  std::map<std::string, fs::file_type> tree;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    tree[fs::relative(e.path(), dir).string()] = e.symlink_status().type();
  return tree;
}

// A game folder to read (`game`, and `modified` for a folder build), and
// two folders the command does not name: `other` with an undo journal,
// `fresh` without one.
class ArchiveFileOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
    for (const char* folder : {"game", "other", "fresh", "modified"}) {
      fs::create_directories(Dir(folder));
      inst.Write(Dir(folder));
    }
    inst.parts[0][12] = EntrySpec::Uncompressed(authoring::PatternBytes(16, 9));
    inst.Write(Dir("modified"));
    authoring::WriteFile(Dir("other") / "LINKDATA.undo", authoring::PatternBytes(300, 4));
    authoring::WriteFile(Dir("a.bin"), authoring::PatternBytes(16, 1));
    authoring::WriteFile(Dir("manifest.txt"), Bytes{'0', ' ', '1', '2', ' ', 'd', 'a', 't', 'a',
                                                    ' ', 'a', '.', 'b', 'i', 'n', '\n'});
    fs::create_symlink(Dir("other") / "LINKDATA1.BIN", Dir("to-part1"));
    fs::create_symlink("other/LINKDATA.idx", Dir("to-index"));
    fs::create_symlink(Dir("other") / "LINKDATA.undo", Dir("to-journal"));
    fs::create_symlink(Dir("to-part1"), Dir("to-link"));
    // Where the end does not exist yet, the output would become it.
    fs::create_symlink(Dir("fresh") / "LINKDATA.undo", Dir("to-no-journal"));
  }
  fs::path Dir(const std::string& name) const { return dir_.path() / name; }

  TempDir dir_;
};

TEST_F(ArchiveFileOutputs, AreRefusedInEveryFolderAndThroughLinks) {
  const std::string patcher = testing_support::PatcherUnderTest().string();
  const std::string game = Dir("game").string();
  struct Command {
    const char* name;
    std::vector<std::string> args;  // the output follows
  };
  const Command commands[] = {
      {"extract", {"archive-tool", "extract", game, "0", "12"}},
      {"extract --all", {"archive-tool", "extract", "--all", game}},
      {"build --manifest",
       {"patch-builder", "build", "--patcher", patcher, "--edition", "1", "--manifest",
        Dir("manifest.txt").string(), "--output"}},
      {"build --from",
       {"patch-builder", "build", "--patcher", patcher, "--from", game, "--to",
        Dir("modified").string(), "--output"}},
  };
  struct Case {
    std::string output;
    std::string message;
  };
  const std::string rule = "; the tools never write a game's archive files or its undo journal";
  auto named = [&](const std::string& file) {
    return "has the name of an archive file (" + file + ")" + rule;
  };
  auto linked = [&](const std::string& end, const std::string& file) {
    return "is a link to " + end + ", which has the name of an archive file (" + file + ")" + rule;
  };
  const std::string other = Dir("other").string(), fresh = Dir("fresh").string();
  const Case cases[] = {
      {other + "/LINKDATA0.BIN", named("LINKDATA0.BIN")},
      {other + "/LINKDATA1.BIN", named("LINKDATA1.BIN")},
      {other + "/LINKDATA2.BIN", named("LINKDATA2.BIN")},
      {other + "/LINKDATA3.BIN", named("LINKDATA3.BIN")},
      {other + "/LINKDATA.idx", named("LINKDATA.idx")},
      {other + "/LINKDATA.undo", named("LINKDATA.undo")},
      {fresh + "/LINKDATA.undo", named("LINKDATA.undo")},
      {other + "/linkdata3.bin", named("linkdata3.bin")},
      {other + "/LinkData.Undo", named("LinkData.Undo")},
      // As Windows opens them: the file itself.
      {other + "/LINKDATA2.BIN. ", named("LINKDATA2.BIN")},
      {other + "/LINKDATA.idx:stream", named("LINKDATA.idx")},
      // A folder that is no installation at all.
      {Dir("new").string() + "/LINKDATA.idx", named("LINKDATA.idx")},
      {Dir("to-part1").string(), linked(other + "/LINKDATA1.BIN", "LINKDATA1.BIN")},
      {Dir("to-index").string(), linked(Dir("other/LINKDATA.idx").string(), "LINKDATA.idx")},
      {Dir("to-journal").string(), linked(other + "/LINKDATA.undo", "LINKDATA.undo")},
      {Dir("to-link").string(), linked(other + "/LINKDATA1.BIN", "LINKDATA1.BIN")},
      {Dir("to-no-journal").string(), linked(fresh + "/LINKDATA.undo", "LINKDATA.undo")},
  };
  fs::create_directories(Dir("new"));
  const auto otherBefore = Digests(Dir("other")), freshBefore = Digests(Dir("fresh"));
  ASSERT_NE(otherBefore[5], "-");
  ASSERT_EQ(freshBefore[5], "-");
  const auto treeBefore = Tree(dir_.path());
  for (const Command& command : commands) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command.name) + " to " + c.output);
      std::vector<std::string> args(command.args.begin() + 1, command.args.end());
      args.push_back(c.output);
      const auto r = RunTool(command.args[0], args);
      EXPECT_EQ(r.exitCode, 2) << r.out;
      EXPECT_THAT(r.err, HasSubstr("the output " + c.output + " " + c.message)) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(Digests(Dir("other")), otherBefore);
      EXPECT_EQ(Digests(Dir("fresh")), freshBefore);
      EXPECT_EQ(Tree(dir_.path()), treeBefore) << "nothing is created, nothing removed";
    }
  }
}

// The rule is about names and where links lead, nothing more: outputs
// beside the archive files, or named like them in part, are written.
TEST_F(ArchiveFileOutputs, OtherNamesBesideThemAreWritten) {
  const auto otherBefore = Digests(Dir("other"));
  for (const char* name : {"LINKDATA0.BIN.bak", "entry.bin", "LINKDATA4.BIN", "LINKDATA.idx2"}) {
    SCOPED_TRACE(name);
    const fs::path out = Dir("other") / name;
    const auto r = RunTool("archive-tool", {"extract", Dir("game").string(), "0", "12", out.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fs::file_size(out), 16u);
  }
  EXPECT_EQ(Digests(Dir("other")), otherBefore);
}

}  // namespace
