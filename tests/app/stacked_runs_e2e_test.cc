// Several patches stacked in one folder, on the real executables: what
// --status says at each step, each patch's --undo taking back its own run
// in any order the entries allow, and runs that a repair took back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hash/sha256.h"
#include "payload/patch_format.h"
#include "tests/app/e2e_fixture.h"
#include "tests/support/archive_snapshot.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;
using authoring::Payload;
using authoring::PatternBytes;
using testing_support::ArchiveSnapshot;

class StackedRuns : public e2e::PatcherRun {
 protected:
  void SetUp() override {
    Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
    inst.parts[0][3] = EntrySpec::Compressed(PatternBytes(700, 1), 256);
    inst.parts[2][5] = EntrySpec::Uncompressed(PatternBytes(300, 2));
    inst.parts[3][9] = EntrySpec::Compressed(PatternBytes(5000, 3), 1024);
    inst.parts[3][11] = EntrySpec::Compressed(PatternBytes(3000, 4), 512);
    Install(inst);
    pristine_ = Snapshot();
    // One expands an entry of part 0 and writes one of part 2; Two expands
    // one of part 3; Three writes One's entry of part 2 again and expands
    // a second entry of part 3, behind Two's copy.
    one_ = Make("ModOne", "Mod One",
                {{0, 3, PATCH_TYPE_DATA, PatternBytes(700, 10)},
                 {2, 5, PATCH_TYPE_DATA, PatternBytes(300, 11)}});
    two_ = Make("ModTwo", "Mod Two", {{3, 9, PATCH_TYPE_DATA, PatternBytes(5000, 20)}});
    three_ = Make("ModThree", "Mod Three",
                  {{2, 5, PATCH_TYPE_DATA, PatternBytes(300, 30)},
                   {3, 11, PATCH_TYPE_DATA, PatternBytes(3000, 31)}});
  }

  fs::path Make(const std::string& file, const std::string& title,
                std::vector<authoring::PayloadRecord> records) {
    Payload p;
    p.records = std::move(records);
    p.metadata.title = title;
    p.metadata.version = "1.0";
    const fs::path exe = exeDir_.path() / (file + Patcher().extension().string());
    authoring::WritePatchExecutable(Patcher(), p, exe);
    return exe;
  }
  testing_support::ProcessResult Run(const fs::path& exe, std::vector<std::string> args,
                                     const std::string& input = "\n") {
    std::vector<std::string> argv = testing_support::PatcherLauncher();
    argv.push_back(fs::absolute(exe).string());
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::RunProgram(argv, dir_.path(), input);
  }
  void Install3() {
    for (const fs::path* exe : {&one_, &two_, &three_}) ASSERT_EQ(RunExe(*exe).exitCode, 0);
  }
  // Each run's title and state, as --status --json gives them.
  std::string States() {
    const auto status = Run(one_, {"--status", "--json"}, "");
    EXPECT_EQ(status.exitCode, 0) << status.output;
    std::string out;
    for (size_t at = 0; (at = status.output.find("\"title\":\"", at)) != std::string::npos;) {
      at += 9;
      out += status.output.substr(at, status.output.find('"', at) - at) + "=";
      const size_t state = status.output.find("\"state\":\"", at) + 9;
      out += status.output.substr(state, status.output.find('"', state) - state) + ";";
    }
    return out;
  }
  fs::path Journal() const { return dir_.path() / "LINKDATA.undo"; }

  ArchiveSnapshot pristine_;
  fs::path one_, two_, three_;
};

TEST_F(StackedRuns, StatusAtEachStepAndTheRefusalNamingTheBlockingRun) {
  EXPECT_EQ(Run(one_, {"--status"}, "").output, "No patch run is recorded here\n");
  ASSERT_EQ(RunExe(one_).exitCode, 0);
  EXPECT_EQ(States(), "Mod One=installed;");
  ASSERT_EQ(RunExe(two_).exitCode, 0);
  ASSERT_EQ(RunExe(three_).exitCode, 0);
  EXPECT_EQ(States(), "Mod One=installed;Mod Two=installed;Mod Three=installed;");
  const auto json = Run(one_, {"--status", "--json"}, "");
  EXPECT_THAT(json.output, testing::StartsWith("{\"runs\":[{\"run\":1,\"file\":\"ModOne"));
  EXPECT_THAT(json.output, testing::HasSubstr("\"version\":\"1.0\",\"author\":null,"));
  EXPECT_THAT(json.output, testing::HasSubstr(
                               "\"entries\":[{\"part\":2,\"entry\":5},{\"part\":3,\"entry\":11}]"));
  EXPECT_EQ(json.output.back(), '\n');

  // Three wrote One's entry again: One cannot go first, and nothing is written.
  const ArchiveSnapshot before = Snapshot();
  const auto journal = UndoJournal();
  const auto refused = Run(one_, {"--undo"});
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_EQ(refused.output.rfind("Can't undo Mod One: Mod Three changed its entries since; undo "
                                 "Mod Three first\n",
                                 0),
            0u)
      << refused.output;
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(UndoJournal(), journal);

  // The middle one goes alone; the others keep their entries.
  const auto middle = Run(two_, {"--undo"});
  EXPECT_EQ(middle.exitCode, 0) << middle.output;
  EXPECT_THAT(middle.output, testing::StartsWith("Undid \"Mod Two\""));
  EXPECT_EQ(States(), "Mod One=installed;Mod Three=installed;");
  EXPECT_EQ(
      Run(two_, {"--undo"}).output.rfind("Nothing to undo: this patch is not installed here\n", 0),
      0u);
}

// Every order the entries allow ends at the original files, byte for byte.
TEST_F(StackedRuns, AllUndoneInAnyAllowedOrder) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> undos;  // a patch's name and its arguments
  } cases[] = {
      {"Two, Three, One", {{"two", "--undo"}, {"three", "--undo"}, {"one", "--undo"}}},
      {"Three, One, Two", {{"three", "--undo"}, {"one", "--undo"}, {"two", "--undo"}}},
      {"runs 2, 1, 1 by number",
       {{"one", "--undo", "--run", "2"},
        {"three", "--undo", "--run", "2"},
        {"two", "--undo", "--run", "1"}}},
      {"--all", {{"two", "--undo", "--all"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pristine_.Put(dir_.path());
    fs::remove(Journal());
    Install3();
    for (const auto& undo : c.undos) {
      const fs::path& exe = undo[0] == "one" ? one_ : undo[0] == "two" ? two_ : three_;
      const auto r = Run(exe, std::vector<std::string>(undo.begin() + 1, undo.end()));
      ASSERT_EQ(r.exitCode, 0) << r.output;
      ASSERT_THAT(r.output, testing::StartsWith("Undid ")) << r.output;
    }
    EXPECT_TRUE(Snapshot() == pristine_);
    EXPECT_FALSE(fs::exists(Journal()));
  }
}

// Two's copy stays behind Three's until Three goes, then the part is cut.
TEST_F(StackedRuns, AnOutOfOrderUndoLeavesItsCopyUntilTheLaterOneGoes) {
  Install3();
  const uint64_t part3 = Snapshot().files[3].size();
  ASSERT_EQ(Run(two_, {"--undo"}).exitCode, 0);
  EXPECT_EQ(Snapshot().files[3].size(), part3);
  ASSERT_EQ(Run(three_, {"--undo"}).exitCode, 0);
  EXPECT_EQ(Snapshot().files[3], pristine_.files[3]);
}

TEST_F(StackedRuns, ARepairLeavesRunsNoLongerInstalled) {
  Install3();
  pristine_.Put(dir_.path());  // the game's own repair
  EXPECT_EQ(
      States(),
      "Mod One=no longer installed;Mod Two=no longer installed;Mod Three=no longer installed;");
  const auto one = Run(one_, {"--undo"});
  EXPECT_EQ(one.exitCode, 0) << one.output;
  EXPECT_EQ(one.output.rfind("Mod One is no longer installed here: its record was removed\n", 0),
            0u)
      << one.output;
  EXPECT_TRUE(Snapshot() == pristine_);
  EXPECT_EQ(States(), "Mod Two=no longer installed;Mod Three=no longer installed;");

  // The next patch run drops the rest, naming each on standard error.
  const auto run = RunExe(two_);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.errors, testing::HasSubstr("Mod Three is no longer installed here"));
  EXPECT_THAT(run.errors, testing::HasSubstr("Mod Two is no longer installed here"));
  EXPECT_EQ(States(), "Mod Two=installed;");
}

}  // namespace
