// Opening the four parts: installations that do not fit the payload's
// edition, missing or locked files. The run stops before any write.
#include <gtest/gtest.h>

#include "archive/editions.h"
#include "tests/app/e2e_fixture.h"
#include "tests/support/file_holder.h"

namespace {

namespace fs = std::filesystem;
using authoring::Installation;
using authoring::Payload;
using e2e::kPrompt;
using testing_support::FileHolder;

class PartOpeningEndToEnd : public e2e::PatcherRun {
 protected:
  // A payload that would change entry 0 of every part.
  static Payload WritingEveryPart(uint32_t edition) {
    Payload p;
    p.edition = edition;
    for (uint32_t part = 0; part < 4; ++part)
      p.records.push_back({part, 0, PATCH_TYPE_DATA, authoring::PatternBytes(16, 50 + part)});
    return p;
  }
};

TEST_F(PartOpeningEndToEnd, MissingParts) {
  Install(Installation::WithCounts(authoring::kReferenceCounts));
  const auto exe = testing_support::MakePatch(exeDir_.path(), WritingEveryPart(1));
  const auto pristine = Snapshot();
  for (unsigned part = 0; part < 4; ++part) {
    SCOPED_TRACE(part);
    const fs::path path = authoring::PartPath(dir_.path(), part);
    fs::rename(path, path.string() + ".away");
    const auto result = RunExe(exe);
    fs::rename(path.string() + ".away", path);
    EXPECT_EQ(result.output, "Can't open LINKDATA" + std::to_string(part) + ".BIN\n" + kPrompt);
    EXPECT_EQ(result.exitCode, e2e::kExitRefused);
    ExpectArchive(Snapshot(), pristine);
  }
  fs::remove(authoring::IndexPath(dir_.path()));
  EXPECT_EQ(RunExe(exe).output, std::string("Can't open LINKDATA0.BIN\n") + kPrompt);
}

TEST_F(PartOpeningEndToEnd, LockedFiles) {
  Install(Installation::WithCounts(authoring::kReferenceCounts));
  const auto exe = testing_support::MakePatch(exeDir_.path(), WritingEveryPart(1));
  const auto pristine = Snapshot();
  struct Case {
    fs::path held;
    std::string message;
  } const cases[] = {
      {authoring::PartPath(dir_.path(), 0), "Can't open LINKDATA0.BIN\n"},
      {authoring::PartPath(dir_.path(), 2), "Can't open LINKDATA2.BIN\n"},
      {authoring::PartPath(dir_.path(), 3), "Can't open LINKDATA3.BIN\n"},
      // Part 0 is the first to load the index.
      {authoring::IndexPath(dir_.path()), "Can't open LINKDATA0.BIN\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held.filename().string());
    const auto holder = FileHolder::HoldExclusively(c.held);
    const auto result = RunExe(exe);
    EXPECT_EQ(result.output, c.message + kPrompt);
    EXPECT_EQ(result.exitCode, e2e::kExitRefused);
    ExpectArchive(Snapshot(), pristine);
  }
}

TEST_F(PartOpeningEndToEnd, EditionMustMatchTheInstallation) {
  struct Case {
    const char* name;
    uint32_t installed[4];
    uint32_t edition;
    std::string output;
  } const cases[] = {
      {"edition 2 on the reference layout", {541, 14691, 443, 25039}, 2, "Invalid LINKDATA1.BIN\n"},
      {"edition 4 on the reference layout", {541, 14691, 443, 25039}, 4, "Invalid LINKDATA0.BIN\n"},
      {"edition 1 on edition 2", {541, 14690, 444, 25039}, 1, "Invalid LINKDATA1.BIN\n"},
      {"edition 3 on edition 4", {540, 14396, 749, 25029}, 3, "Invalid LINKDATA0.BIN\n"},
      {"one entry short in part 3", {541, 14691, 443, 25038}, 1, "Invalid LINKDATA3.BIN\n"},
      {"one entry too many in part 2", {541, 14691, 444, 25039}, 0, "Invalid LINKDATA2.BIN\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install(Installation::WithCounts(c.installed));
    const auto pristine = Snapshot();
    const auto result = Run(WritingEveryPart(c.edition));
    EXPECT_EQ(result.output, c.output + kPrompt);
    EXPECT_EQ(result.exitCode, e2e::kExitRefused);
    ExpectArchive(Snapshot(), pristine);
  }
}

TEST_F(PartOpeningEndToEnd, EveryEditionOnItsOwnLayout) {
  for (uint32_t edition : {0u, 1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(edition);
    const uint32_t* counts = EditionEntryCounts(edition);
    Install(Installation::WithCounts({counts[0], counts[1], counts[2], counts[3]}));
    Payload p;
    p.edition = edition;
    EXPECT_EQ(Run(p).output, std::string(e2e::kSuccess) + kPrompt);
  }
}

}  // namespace
