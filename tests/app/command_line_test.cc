// The patch executable's arguments.
#include <gtest/gtest.h>

#include "app/command_line.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/bytes.h"

namespace {

using Action = CommandLine::Action;

TEST(CommandLine, EveryKindOfArgument) {
  testing_support::TempDir dir;
  const std::wstring folder = dir.path().wstring();
  const std::wstring file = (dir.path() / "LINKDATA0.BIN").wstring();
  authoring::WriteFile(dir.path() / "LINKDATA0.BIN", {1});
  // A patch file is known by its data's end, or by its name.
  const std::wstring patch = (dir.path() / "Mod.bin").wstring();
  authoring::WriteFile(dir.path() / "Mod.bin", {9, 'P', 'A', 'T', 'C', 'H', 'D', 'A', 'T'});
  const std::wstring named = (dir.path() / "Other.PATCH").wstring();
  authoring::WriteFile(dir.path() / "Other.PATCH", {1});
  struct Case {
    std::vector<std::wstring> args;
    Action action;
    std::wstring folder;
    bool force = false;
    std::vector<std::wstring> patchFiles = {};
    unsigned run = 0;
    bool all = false;
  };
  const Case cases[] = {
      {{}, Action::kPatch, L""},
      {{folder}, Action::kPatch, folder},
      {{L"--undo"}, Action::kUndo, L""},
      {{L"--undo", folder}, Action::kUndo, folder},
      {{folder, L"--undo"}, Action::kUndo, folder},
      {{L"--check"}, Action::kCheck, L""},
      {{folder, L"--check"}, Action::kCheck, folder},
      {{L"--check", L"--undo"}, Action::kUsage, L""},
      {{L"--undo", L"--check"}, Action::kUsage, L""},
      {{L"--check", L"--check"}, Action::kUsage, L""},
      {{L"--help"}, Action::kHelp, L""},
      {{L"-h"}, Action::kHelp, L""},
      {{L"/?"}, Action::kHelp, L""},
      {{L"--undo", L"--help"}, Action::kHelp, L""},
      {{L"--version"}, Action::kVersion, L""},
      {{L"--dry-run"}, Action::kUsage, L""},
      {{L"-"}, Action::kUsage, L""},
      {{L"--undo", L"--undo"}, Action::kUsage, L""},
      {{L"-x", L"--help"}, Action::kUsage, L""},
      // A file dropped onto the program stands for its folder.
      {{file}, Action::kPatch, folder},
      {{L"--undo", file}, Action::kUndo, folder},
      {{folder, file}, Action::kUsage, L""},
      {{folder + L"/missing"}, Action::kUsage, L""},
      {{L""}, Action::kUsage, L""},
      {{folder, folder}, Action::kUsage, L""},
      {{L"--force"}, Action::kPatch, L"", true},
      {{folder, L"--force"}, Action::kPatch, folder, true},
      {{L"--check", L"--force"}, Action::kCheck, L"", true},
      {{L"--force", L"--force"}, Action::kUsage, L""},
      {{L"--undo", L"--force"}, Action::kUsage, L""},
      {{L"--force", L"--undo"}, Action::kUsage, L""},
      // Patch files, in the order given, beside a folder or not.
      {{patch}, Action::kPatch, L"", false, {patch}},
      {{named, patch}, Action::kPatch, L"", false, {named, patch}},
      {{patch, folder, L"--force"}, Action::kPatch, folder, true, {patch}},
      {{file, patch}, Action::kPatch, folder, false, {patch}},
      {{L"--undo", patch}, Action::kUndo, L"", false, {patch}},
      {{L"--check", patch, named}, Action::kCheck, L"", false, {patch, named}},
      // Which runs: --status, --undo --run N, --undo --all.
      {{L"--status"}, Action::kStatus, L""},
      {{L"--status", L"--json", folder}, Action::kStatus, folder},
      {{L"--json"}, Action::kUsage, L""},
      {{L"--status", L"--undo"}, Action::kUsage, L""},
      {{L"--undo", L"--status"}, Action::kUsage, L""},
      {{L"--status", L"--force"}, Action::kUsage, L""},
      {{L"--undo", L"--run", L"2"}, Action::kUndo, L"", false, {}, 2},
      {{L"--undo", L"--all", folder}, Action::kUndo, folder, false, {}, 0, true},
      {{L"--undo", L"--run"}, Action::kUsage, L""},
      {{L"--undo", L"--run", L"0"}, Action::kUsage, L""},
      {{L"--undo", L"--run", L"x"}, Action::kUsage, L""},
      {{L"--undo", L"--run", L"1", L"--all"}, Action::kUsage, L""},
      {{L"--run", L"1"}, Action::kUsage, L""},
      {{L"--check", L"--all"}, Action::kUsage, L""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += " [" + std::string(a.begin(), a.end()) + "]";
    SCOPED_TRACE(shown);
    const CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.folder, c.folder);
    EXPECT_EQ(line.force, c.force);
    EXPECT_EQ(line.patchFiles, c.patchFiles);
    if (c.action != Action::kUsage) {
      EXPECT_EQ(line.run, c.run);
      EXPECT_EQ(line.all, c.all);
    }
    EXPECT_EQ(line.problem.empty(), c.action != Action::kUsage);
  }
}

}  // namespace
