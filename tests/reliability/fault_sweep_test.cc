// Every I/O call and every allocation of a patch run fails in turn, in
// process, through the fault-injection file system and allocator wrapped
// around the system's. Whatever fails, the run ends the way the program
// reports I/O failures and the archive stays consistent; and the next run,
// with nothing failing, repairs what the failed one left and ends exactly
// as an undisturbed run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "testing/archive_consistency.h"
#include "testing/fault_injection.h"
#include "testing/in_process_run.h"
#include "testing/scenario.h"
#include "tests/support/patcher_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fault = reliability::fault;
using reliability::ArchiveFiles;
using reliability::InProcessResult;
using reliability::Scenario;

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The small run, the same with a payload without checks (its digest is
// taken while the run writes, the rest read at the record's end), and one
// that moves entries off shared stored bytes and resizes entries.
class FaultSweep : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string param = GetParam();
    scenario_ = param == "Relocations" ? Scenario::Relocations() : Scenario::Small();
    scenario_.installation.Write(dir_.path());
    pristine_ = reliability::ReadArchiveFiles(dir_.path());
    patch_ = dir_.path() / "patch.bin";
    authoring::Payload payload = scenario_.MakePayload();
    payload.checked = param != "SmallUnchecked";
    authoring::WriteFile(patch_, payload.Build(0));
  }
  void TearDown() override { fault::Reset(); }

  InProcessResult Run() {
    reliability::WriteArchiveFiles(dir_.path(), pristine_);
    fs::remove(dir_.path() / "LINKDATA.undo");
    return reliability::RunInProcess(dir_.path(), patch_);
  }

  // The next run, with every fault disarmed, rolls back whatever the failed
  // run left and patches as usual.
  void ExpectRepairedByNextRun(const std::string& what) {
    fault::ArmIo(0);
    fault::ArmAllocation(0);
    const auto r = reliability::RunInProcess(dir_.path(), patch_);
    EXPECT_EQ(r.exitCode, 0) << what << "\n" << r.output;
    const bool asUndisturbed = reliability::ReadArchiveFiles(dir_.path()) == finished_;
    EXPECT_TRUE(asUndisturbed) << what << "\n" << r.output;
    repaired_ += asUndisturbed;
    recoveries_ += r.output.rfind("Restored the archive after an interrupted run\n", 0) == 0;
  }

  // The archive after a run that printed `output`; no wrongly written byte.
  void ExpectConsistent(const std::string& output, const std::string& what) {
    const auto report = reliability::CheckArchive(dir_.path(), scenario_, pristine_, output);
    EXPECT_TRUE(report.ok()) << what << "\n" << report.Describe() << "\noutput:\n" << output;
    EXPECT_EQ(report.wronglyWrittenBytes, 0u) << what;
    EXPECT_LE(report.tornEntries, 1u) << what;
  }

  // The I/O-failure outcome: one error line naming the file, no success,
  // the prompt, exit status 2.
  static void ExpectStoppedByFailure(const InProcessResult& r, const std::string& what) {
    EXPECT_EQ(r.exitCode, 2) << what << "\n" << r.output;
    EXPECT_THAT(r.output, testing::Not(testing::HasSubstr("Success!"))) << what;
    EXPECT_TRUE(EndsWith(r.output, "\nPress Any Key...")) << what << "\n" << r.output;
    EXPECT_THAT(r.output, testing::HasSubstr("Error: ")) << what << "\n" << r.output;
  }

  // Counts the calls of an undisturbed run and checks it.
  void Baseline(uint64_t& ioCalls, uint64_t& allocations) {
    fault::Reset();
    const auto r = Run();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(EndsWith(r.output, "Success!\nPress Any Key...")) << r.output;
    ioCalls = fault::IoCallCount();
    allocations = fault::AllocationCount();
    const auto report = reliability::CheckArchive(dir_.path(), scenario_, pristine_, r.output);
    ASSERT_TRUE(report.ok()) << report.Describe();
    ASSERT_EQ(report.doneRecords, scenario_.records.size());
    finished_ = reliability::ReadArchiveFiles(dir_.path());
  }

  testing_support::TempDir dir_;
  Scenario scenario_;
  ArchiveFiles pristine_;
  ArchiveFiles finished_;  // after an undisturbed run
  fs::path patch_;
  unsigned repaired_ = 0, recoveries_ = 0;
};

// One fault, or a device gone for good: the armed call and every later one
// fails, so no write that would put things back can succeed either.
struct SweepMode {
  const char* name;
  fault::Persistence persistence;
};
constexpr SweepMode kSweepModes[] = {
    {"once", fault::Persistence::kOnce},
    {"from then on", fault::Persistence::kFromThenOn},
};

TEST_P(FaultSweep, EveryIoCallFailsInTurn) {
  uint64_t ioCalls = 0, allocations = 0;
  Baseline(ioCalls, allocations);
  ASSERT_GT(ioCalls, 20u);
  for (const SweepMode& mode : kSweepModes) {
    unsigned failedOpens = 0;
    for (uint64_t n = 1; n <= ioCalls; ++n) {
      fault::ArmIo(n, fault::IoFailure::kError, mode.persistence);
      const auto r = Run();
      const std::string what = "I/O call " + std::to_string(n) + " of " + std::to_string(ioCalls) +
                               " failing " + mode.name;
      ASSERT_TRUE(fault::Fired()) << what;
      // A file that cannot be opened is one of the run's own outcomes,
      // unless later calls fail as well and stop the run.
      if (fault::FiredCall() == fault::IoCall::kOpen &&
          r.output.find("Error: ") == std::string::npos) {
        ++failedOpens;
        EXPECT_EQ(r.exitCode, 3) << what;
        EXPECT_THAT(r.output, testing::HasSubstr("Can't ")) << what << "\n" << r.output;
        EXPECT_TRUE(EndsWith(r.output, "Press Any Key...")) << what;
      } else {
        ExpectStoppedByFailure(r, what);
      }
      ExpectConsistent(r.output, what);
      ExpectRepairedByNextRun(what);
    }
    std::printf(
        "I/O faults injected %s: %llu (%u of them opens the run reports itself); "
        "repaired by the next run: %u (%u of them rolled back an interrupted run)\n",
        mode.name, static_cast<unsigned long long>(ioCalls), failedOpens, repaired_, recoveries_);
    repaired_ = recoveries_ = 0;
  }
}

TEST_P(FaultSweep, EveryReadComesBackShortInTurn) {
  uint64_t ioCalls = 0, allocations = 0;
  Baseline(ioCalls, allocations);
  unsigned shortReads = 0;
  for (uint64_t n = 1; n <= ioCalls; ++n) {
    fault::ArmIo(n, fault::IoFailure::kShortRead);
    const auto r = Run();
    if (fault::FiredCall() != fault::IoCall::kRead) continue;  // covered above
    ++shortReads;
    const std::string what = "short read at I/O call " + std::to_string(n);
    // Either the run stops as for any I/O failure, or the record that read
    // short is refused and the run says so; never is a short read written.
    if (r.exitCode == 2) {
      ExpectStoppedByFailure(r, what);
    } else {
      EXPECT_EQ(r.exitCode, 3) << what << "\n" << r.output;
      EXPECT_THAT(r.output, testing::Not(testing::HasSubstr("Success!"))) << what;
      EXPECT_TRUE(EndsWith(r.output, "Press Any Key...")) << what;
    }
    ExpectConsistent(r.output, what);
  }
  EXPECT_GT(shortReads, 5u);
  std::printf("short reads injected: %u\n", shortReads);
}

TEST_P(FaultSweep, EveryAllocationFailsInTurn) {
  uint64_t ioCalls = 0, allocations = 0;
  Baseline(ioCalls, allocations);
  ASSERT_GT(allocations, 5u);
  for (const SweepMode& mode : kSweepModes) {
    for (uint64_t n = 1; n <= allocations; ++n) {
      fault::ArmAllocation(n, mode.persistence);
      const auto r = Run();
      const std::string what = "allocation " + std::to_string(n) + " of " +
                               std::to_string(allocations) + " failing " + mode.name;
      ASSERT_TRUE(fault::Fired()) << what;
      ExpectStoppedByFailure(r, what);
      EXPECT_THAT(r.output, testing::HasSubstr("out of memory")) << what << "\n" << r.output;
      ExpectConsistent(r.output, what);
      ExpectRepairedByNextRun(what);
    }
    std::printf(
        "allocation faults injected %s: %llu; repaired by the next run: %u (%u of them "
        "rolled back an interrupted run)\n",
        mode.name, static_cast<unsigned long long>(allocations), repaired_, recoveries_);
    repaired_ = recoveries_ = 0;
  }
}

// A journal record that cannot be written (another program filled the
// disk meanwhile, or the device failed) is cut off before the run ends:
// the journal, or its absence, is as before the run, and so is the
// archive. Every I/O call fails in turn, once or from then on; the cases
// are the runs that stopped on the journal before their first archive
// write. On a device gone for good an existing journal cannot be cut back,
// but a journal the run created is always removed again.
TEST_P(FaultSweep, AJournalRecordThatFailsIsCutOffAtOnce) {
  struct Setting {
    const char* name;
    bool earlierRun;  // a finished run recorded first
  };
  const Setting settings[] = {{"no journal yet", false}, {"a journal with a finished run", true}};
  const fs::path journalPath = dir_.path() / "LINKDATA.undo";
  for (const SweepMode& mode : kSweepModes)
    for (const Setting& s : settings) {
      SCOPED_TRACE(std::string(s.name) + ", " + mode.name);
      fault::Reset();
      reliability::WriteArchiveFiles(dir_.path(), pristine_);
      fs::remove(journalPath);
      if (s.earlierRun) {
        ASSERT_EQ(reliability::RunInProcess(dir_.path(), patch_).exitCode, 0);
      }
      const ArchiveFiles archive = reliability::ReadArchiveFiles(dir_.path());
      const std::optional<authoring::Bytes> journal =
          fs::exists(journalPath)
              ? std::optional<authoring::Bytes>(authoring::ReadFile(journalPath))
              : std::nullopt;
      unsigned stoppedOnTheJournal = 0;
      for (uint64_t n = 1;; ++n) {
        reliability::WriteArchiveFiles(dir_.path(), archive);
        fs::remove(journalPath);
        if (journal) authoring::WriteFile(journalPath, *journal);
        fault::ArmIo(n, fault::IoFailure::kError, mode.persistence);
        const auto r = reliability::RunInProcess(dir_.path(), patch_);
        const bool fired = fault::Fired();
        const auto call = static_cast<int>(fault::FiredCall());
        fault::ArmIo(0);
        if (!fired) break;
        if (r.output.rfind("Error: LINKDATA.undo", 0) != 0) continue;
        ++stoppedOnTheJournal;
        const std::string what =
            "I/O call " + std::to_string(n) + " kind " + std::to_string(call) + "\n" + r.output;
        EXPECT_EQ(r.exitCode, 2) << what;
        EXPECT_EQ(reliability::ReadArchiveFiles(dir_.path()), archive) << what;
        ASSERT_EQ(fs::exists(journalPath), journal.has_value()) << what;
        if (!journal) continue;
        const authoring::Bytes now = authoring::ReadFile(journalPath);
        if (mode.persistence == fault::Persistence::kOnce) {
          EXPECT_EQ(now, *journal) << what;
        } else {
          // Left with an unsealed tail at most, which the next run drops.
          ASSERT_GE(now.size(), journal->size()) << what;
          EXPECT_TRUE(std::equal(journal->begin(), journal->end(), now.begin())) << what;
        }
      }
      EXPECT_GE(stoppedOnTheJournal, 4u);
      std::printf("%s: %u runs stopped on the journal's record, each cut off\n", s.name,
                  stoppedOnTheJournal);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep,
                         ::testing::Values("Small", "SmallUnchecked", "Relocations"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
