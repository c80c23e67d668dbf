// No output of archive-tool or patch-builder lands on a game archive's
// files: not in the folders the command names, not in any other folder,
// not through a link. Each refusal writes nothing anywhere.
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "hash/sha256.h"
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

// SHA-256 of the five archive files and the journal of `dir`; "-" where
// one is missing, the kind of anything else under its name.
std::vector<std::string> Digests(const fs::path& dir) {
  std::vector<std::string> digests;
  for (const char* name : kFiles) {
    const fs::path file = dir / name;
    const fs::file_type type = fs::symlink_status(file).type();
    if (type != fs::file_type::regular) {
      digests.push_back(type == fs::file_type::not_found ? "-"
                                                         : "kind " + std::to_string(int(type)));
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

// A scene in its own folder: a game folder to read (`game`, and
// `modified` for a folder build), and two folders the command does not
// name: `other` with an undo journal, `fresh` without one; links to their
// files, and an empty folder `new`.
class ArchiveFileOutputs : public ::testing::Test {
 protected:
  fs::path Scene(const std::string& name) {
    const fs::path scene = dir_.path() / name;
    auto at = [&](const char* file) { return scene / file; };
    Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
    for (const char* folder : {"game", "other", "fresh", "modified"}) {
      fs::create_directories(at(folder));
      inst.Write(at(folder));
    }
    inst.parts[0][12] = EntrySpec::Uncompressed(authoring::PatternBytes(16, 9));
    inst.Write(at("modified"));
    authoring::WriteFile(at("other") / "LINKDATA.undo", authoring::PatternBytes(300, 4));
    authoring::WriteFile(at("a.bin"), authoring::PatternBytes(16, 1));
    const std::string manifest = "0 12 data a.bin\n";
    authoring::WriteFile(at("manifest.txt"), Bytes(manifest.begin(), manifest.end()));
    fs::create_directories(at("new"));
    fs::create_symlink(at("other") / "LINKDATA1.BIN", at("to-part1"));
    fs::create_symlink("other/LINKDATA.idx", at("to-index"));
    fs::create_symlink(at("other") / "LINKDATA.undo", at("to-journal"));
    fs::create_symlink(at("to-part1"), at("to-link"));
    // Where the end does not exist yet, the output would become it.
    fs::create_symlink(at("fresh") / "LINKDATA.undo", at("to-no-journal"));
    return scene;
  }

  TempDir dir_;
};

TEST_F(ArchiveFileOutputs, AreRefusedInEveryFolderAndThroughLinks) {
  const std::string patcher = testing_support::PatcherUnderTest().string();
  struct Command {
    const char* name;
    std::vector<std::string> args;  // "@" is the scene's folder; the output follows
  };
  const Command commands[] = {
      {"extract", {"archive-tool", "extract", "@/game", "0", "12"}},
      {"extract --all", {"archive-tool", "extract", "--all", "@/game"}},
      {"build --manifest",
       {"patch-builder", "build", "--patcher", patcher, "--edition", "1", "--manifest",
        "@/manifest.txt", "--output"}},
      {"build --from",
       {"patch-builder", "build", "--patcher", patcher, "--from", "@/game", "--to", "@/modified",
        "--output"}},
  };
  struct Case {
    std::string output;   // in the scene
    std::string message;  // "@" is the scene's folder
  };
  const std::string rule = "; the tools never write a game's archive files or its undo journal";
  auto named = [&](const std::string& file) {
    return "has the name of an archive file (" + file + ")" + rule;
  };
  auto linked = [&](const std::string& end, const std::string& file) {
    return "is a link to @/" + end + ", which has the name of an archive file (" + file + ")" +
           rule;
  };
  const Case cases[] = {
      {"other/LINKDATA0.BIN", named("LINKDATA0.BIN")},
      {"other/LINKDATA1.BIN", named("LINKDATA1.BIN")},
      {"other/LINKDATA2.BIN", named("LINKDATA2.BIN")},
      {"other/LINKDATA3.BIN", named("LINKDATA3.BIN")},
      {"other/LINKDATA.idx", named("LINKDATA.idx")},
      {"other/LINKDATA.undo", named("LINKDATA.undo")},
      {"fresh/LINKDATA.undo", named("LINKDATA.undo")},
      {"other/linkdata3.bin", named("linkdata3.bin")},
      {"other/LinkData.Undo", named("LinkData.Undo")},
      // As Windows opens them: the file itself.
      {"other/LINKDATA2.BIN. ", named("LINKDATA2.BIN")},
      {"other/LINKDATA.idx:stream", named("LINKDATA.idx")},
      // A folder that is no installation at all.
      {"new/LINKDATA.idx", named("LINKDATA.idx")},
      {"to-part1", linked("other/LINKDATA1.BIN", "LINKDATA1.BIN")},
      {"to-index", linked("other/LINKDATA.idx", "LINKDATA.idx")},
      {"to-journal", linked("other/LINKDATA.undo", "LINKDATA.undo")},
      {"to-link", linked("other/LINKDATA1.BIN", "LINKDATA1.BIN")},
      {"to-no-journal", linked("fresh/LINKDATA.undo", "LINKDATA.undo")},
  };
  auto in = [](std::string text, const fs::path& scene) {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1))
      text.replace(at, 1, scene.string());
    return text;
  };
  unsigned sceneNumber = 0;
  for (const Command& command : commands) {
    // A scene of its own, so that nothing a case wrote misleads the next.
    const fs::path scene = Scene("scene" + std::to_string(++sceneNumber));
    ASSERT_NE(Digests(scene / "other")[5], "-");
    ASSERT_EQ(Digests(scene / "fresh")[5], "-");
    for (const Case& c : cases) {
      const std::string output = (scene / c.output).string();
      SCOPED_TRACE(std::string(command.name) + " to " + output);
      const auto otherBefore = Digests(scene / "other"), freshBefore = Digests(scene / "fresh");
      const auto treeBefore = Tree(scene);
      std::vector<std::string> args;
      for (size_t i = 1; i < command.args.size(); ++i) args.push_back(in(command.args[i], scene));
      args.push_back(output);
      const auto r = RunTool(command.args[0], args);
      EXPECT_EQ(r.exitCode, 2) << r.out;
      EXPECT_THAT(r.err, HasSubstr("the output " + output + " " + in(c.message, scene))) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(Digests(scene / "other"), otherBefore);
      EXPECT_EQ(Digests(scene / "fresh"), freshBefore);
      EXPECT_EQ(Tree(scene), treeBefore) << "nothing is created, nothing removed";
    }
  }
}

// Standard output cannot be refused by the shell that opened it, but it
// is not written when it is such a file: ">>" would append the entry.
TEST_F(ArchiveFileOutputs, StandardOutputOnAnArchiveFileIsNotWritten) {
  const fs::path scene = Scene("scene");
  const std::string tool = tools_testing::ToolPath("archive-tool").string();
  for (const char* file : {"other/LINKDATA3.BIN", "other/LINKDATA.undo", "to-part1"}) {
    SCOPED_TRACE(file);
    const auto before = Digests(scene / "other");
    const fs::path err = scene / "err.txt";
    const std::string command = "'" + tool + "' extract '" + (scene / "game").string() +
                                "' 0 12 - >> '" + (scene / file).string() + "' 2> '" +
                                err.string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const Bytes message = authoring::ReadFile(err);
    EXPECT_THAT(std::string(message.begin(), message.end()),
                HasSubstr(", which has the name of an archive file ("));
    EXPECT_EQ(Digests(scene / "other"), before);
  }
}

// The rule is about names and where links lead, nothing more: outputs
// beside the archive files, or named like them in part, are written.
TEST_F(ArchiveFileOutputs, OtherNamesBesideThemAreWritten) {
  const fs::path scene = Scene("scene");
  const auto otherBefore = Digests(scene / "other");
  for (const char* name : {"LINKDATA0.BIN.bak", "entry.bin", "LINKDATA4.BIN", "LINKDATA.idx2"}) {
    SCOPED_TRACE(name);
    const fs::path out = scene / "other" / name;
    const auto r =
        RunTool("archive-tool", {"extract", (scene / "game").string(), "0", "12", out.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fs::file_size(out), 16u);
  }
  EXPECT_EQ(Digests(scene / "other"), otherBefore);
}

}  // namespace
