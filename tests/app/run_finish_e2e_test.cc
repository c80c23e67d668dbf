// How a run ends: its final line and exit status, for every way it can
// end short of an I/O failure. Only a run that applied every record it
// processed says "Success!" and exits 0.
#include <gtest/gtest.h>

#include <functional>

#include "tests/app/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::Installation;
using authoring::Payload;
using authoring::PatternBytes;
using e2e::kPrompt;
using testing_support::ProcessResult;

// Runs the patcher as a separate process through a table of endings and compares its whole output
// and exit status with the expected ones. Each case carries a closure that builds a payload or a
// damaged tail, starts the program and returns its result; the loop at the end calls the closures
// in turn. The cases share one installed archive, so the loop compares it with a snapshot taken
// beforehand when no record was expected to apply, and lays it out again after each case.
constexpr uint32_t kData = PATCH_TYPE_DATA;

class RunFinishEndToEnd : public e2e::PatcherRun {
 protected:
  void SetUp() override { Install(Installation::WithCounts(authoring::kReferenceCounts)); }

  // A payload tail of a header and the magic alone.
  static Bytes HeaderOnly(const PatchHeader& header) {
    // The magic has to close the tail: with it in place the program gets past "Can't find patch
    // data" and on to judging the header, which is what the callers want to test.
    Bytes tail = authoring::EncodeHeader(header);
    tail.insert(tail.end(), PATCH_MAGIC, PATCH_MAGIC + PATCH_MAGIC_LENGTH);
    return tail;
  }
  // Edition 1 is the one the installed archive is accepted for; passing 2 makes an otherwise good
  // payload belong to another edition.
  static Payload Records(std::vector<authoring::PayloadRecord> records, uint32_t edition = 1) {
    Payload p;
    p.edition = edition;
    p.records = std::move(records);
    return p;
  }
};

TEST_F(RunFinishEndToEnd, FinalLineAndExitStatus) {
  const Bytes r16 = PatternBytes(16, 1);
  const std::string done12 = "Processing patch LINKDATA0-12: Done\n";
  struct Case {
    std::string name;
    // Called from the loop below, not while the table is built. The closures capture by reference,
    // so the locals they use must outlive the table.
    std::function<ProcessResult()> run;
    std::string output;  // before the prompt
    int exitCode;
  };
  std::vector<Case> cases = {
      {"every record applied",
       [&] {
         return Run(Records({{0, 12, kData, r16}, {0, 13, kData, r16}}));
       },
       done12 + "Processing patch LINKDATA0-13: Done\nSuccess!\n", 0},
      {"one of two records failed",
       [&] {
         // 15 bytes for an entry that takes 16 in the case above: one byte short is enough for a
         // refusal, while the record before it stays applied.
         return Run(Records({{0, 12, kData, r16}, {0, 13, kData, Bytes(15, 1)}}));
       },
       done12 + "Processing patch LINKDATA0-13: Unmatch data length\n" + e2e::FailedLine(1, 2), 3},
      {"every record failed",
       [&] {
         return Run(Records({{0, 12, 2, r16},
                             {0, 541, kData, r16},
                             {3, 0, PATCH_TYPE_MOTION, PatternBytes(0x8400, 2)}}));
       },
       "Processing patch LINKDATA0-12: Unsupport data type\n"
       "Processing patch LINKDATA0-541: Unmatch data length\n"
       "Processing patch LINKDATA3-0: \tCan't locate motion data\n" +
           e2e::FailedLine(3, 3),
       3},
      {"no records", [&] { return Run(Records({})); }, "Success!\n", 0},
      {"only records without data",
       [&] {
         // The second record names entry 0xFFFFFFFF and type 9, yet no error line is expected:
         // without data, neither value gets as far as being judged.
         return Run(Records({{0, 12, kData, {}}, {3, 0xFFFFFFFF, 9, {}}}));
       },
       "Success!\n", 0},
      // Records without data are not counted among those processed.
      {"a failed record among records without data",
       [&] {
         // Three records, one of them with data, so the closing line counts 1 failed of 1 and not
         // of 3.
         return Run(Records({{0, 12, kData, {}}, {0, 541, kData, r16}, {1, 0, kData, {}}}));
       },
       "Processing patch LINKDATA0-541: Unmatch data length\n" + e2e::FailedLine(1, 1), 3},
      {"no payload", [&] { return RunExe(Patcher()); }, "Can't find patch data\n", 3},
      {"payload version 2",
       [&] {
         return RunWithTail(HeaderOnly({2, 1, 0, 0}));
       },
       "Unsupport patch data version\n", 3},
      {"record table past the file",
       [&] {
         return RunWithTail(HeaderOnly({PATCH_VERSION, 1, 0xFFFFFFF0, 1}));
       },
       "Invalid patch data\n", 3},
      {"a missing part",
       [&] {
         const fs::path part = authoring::PartPath(dir_.path(), 2);
         // The part has to be back under its name before the closure returns, because the loop
         // takes its snapshot of the archive right afterwards.
         fs::rename(part, part.string() + ".away");
         ProcessResult r = Run(Records({{0, 12, kData, r16}}));
         fs::rename(part.string() + ".away", part);
         return r;
       },
       "Can't open LINKDATA2.BIN\n", 3},
      {"another edition's payload",
       [&] {
         // The same record succeeds under edition 1. The refusal names LINKDATA1.BIN although the
         // record targets part 0, and no "Processing" line precedes it.
         return Run(Records({{0, 12, kData, r16}}, 2));
       },
       "Invalid LINKDATA1.BIN\n", 3},
  };
  // A program file that may be run but not read; native only, as a
  // Windows loader has to read the file.
  if (testing_support::PatcherLauncher().empty()) {
    cases.push_back({"unreadable program file",
                     [&] {
                       const fs::path exe = testing_support::MakePatch(
                           exeDir_.path(), Records({{0, 12, kData, r16}}));
                       // This replaces the whole mode, so the read bits go as well and the program
                       // can be started but cannot open itself for its payload.
                       fs::permissions(exe, fs::perms::owner_exec | fs::perms::group_exec |
                                                fs::perms::others_exec);
                       // A superuser may read a file whatever its mode, so the program is started
                       // through a prefix that gives up that right; otherwise the payload would be
                       // found and applied.
                       std::vector<std::string> argv =
                           testing_support::WithoutSuperuserFileRights();
                       argv.push_back(exe.string());
                       ProcessResult r = testing_support::RunProgram(argv, dir_.path(), "\n");
                       fs::remove(exe);
                       return r;
                     },
                     "Can't open patch data\n", 3});
  }
  const auto pristine = Snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult result = c.run();
    EXPECT_EQ(result.output, c.output + kPrompt);
    EXPECT_EQ(result.exitCode, c.exitCode);
    // "Done" in the expected text marks a case that writes to the archive. In the others the files
    // must equal the first snapshot.
    if (c.output.find("Done") == std::string::npos) ExpectArchive(Snapshot(), pristine);
    layout_.Write(dir_.path());
  }
}

}  // namespace
