// An undo of a run that is not the newest, with every I/O call failing in
// turn, in process: whatever fails, the folder holds either the old journal
// over the untouched archive, or the rewritten journal whose open last
// record the next undo completes; either way the undo, done again, ends as
// an undisturbed one, and undoing every run then gives the original files.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/undo_newest_run.h"
#include "payload/patch_format.h"
#include "platform/text.h"
#include "testing/fault_injection.h"
#include "testing/in_process_run.h"
#include "testing/scenario.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/installation.h"
#include "tools/authoring/payload_builder.h"

namespace {

namespace fs = std::filesystem;
namespace fault = reliability::fault;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Payload;
using authoring::PatternBytes;

class OutOfOrderUndo : public ::testing::Test {
 protected:
  void SetUp() override {
    authoring::Installation inst = authoring::Installation::WithCounts(authoring::kReferenceCounts);
    inst.parts[0][3] = EntrySpec::Compressed(PatternBytes(700, 1), 256);
    inst.parts[2][5] = EntrySpec::Uncompressed(PatternBytes(300, 2));
    inst.parts[3][9] = EntrySpec::Compressed(PatternBytes(5000, 3), 1024);
    inst.parts[3][11] = EntrySpec::Compressed(PatternBytes(3000, 4), 512);
    inst.Write(dir_.path());
    pristine_ = reliability::ReadArchiveFiles(dir_.path());
    // The middle run expands an entry of part 3; the last one expands
    // another behind its copy, and writes the first run's entry again.
    Make("one.bin", {{0, 3, PATCH_TYPE_DATA, PatternBytes(700, 10)},
                     {2, 5, PATCH_TYPE_DATA, PatternBytes(300, 11)}});
    Make("two.bin", {{3, 9, PATCH_TYPE_DATA, PatternBytes(5000, 20)}});
    Make("three.bin", {{2, 5, PATCH_TYPE_DATA, PatternBytes(300, 30)},
                       {3, 11, PATCH_TYPE_DATA, PatternBytes(3000, 31)}});
    for (const char* patch : {"one.bin", "two.bin", "three.bin"})
      ASSERT_EQ(reliability::RunInProcess(dir_.path(), patches_.path() / patch).exitCode, 0);
    stacked_ = State();
  }
  void TearDown() override { fault::Reset(); }

  void Make(const char* name, std::vector<authoring::PayloadRecord> records) {
    Payload p;
    p.records = std::move(records);
    authoring::WriteFile(patches_.path() / name, p.Build(0));
  }
  fs::path Journal() const { return dir_.path() / "LINKDATA.undo"; }
  // The archive files, then the journal (empty when there is none).
  reliability::ArchiveFiles State() const {
    reliability::ArchiveFiles s = reliability::ReadArchiveFiles(dir_.path());
    s.push_back(fs::exists(Journal()) ? authoring::ReadFile(Journal()) : Bytes{});
    return s;
  }
  void Put(const reliability::ArchiveFiles& s) {
    reliability::WriteArchiveFiles(dir_.path(), {s.begin(), s.begin() + 5});
    if (s[5].empty())
      fs::remove(Journal());
    else
      authoring::WriteFile(Journal(), s[5]);
  }
  UndoReport Undo(UndoChoice::Kind kind, unsigned run = 0) {
    UndoChoice choice;
    choice.kind = kind;
    choice.run = run;
    return UndoRecordedRun(dir_.path().wstring(), choice);
  }

  testing_support::TempDir dir_, patches_;
  reliability::ArchiveFiles pristine_, stacked_;
};

TEST_F(OutOfOrderUndo, EveryIoCallFailsInTurn) {
  fault::Reset();
  ASSERT_TRUE(Undo(UndoChoice::Kind::kRun, 2).ok());
  const uint64_t calls = fault::IoCallCount();
  const reliability::ArchiveFiles undone = State();
  ASSERT_EQ(Undo(UndoChoice::Kind::kAll).status, UndoStatus::kUndone);
  ASSERT_EQ(reliability::ReadArchiveFiles(dir_.path()), pristine_);
  ASSERT_GT(calls, 10u);
  for (const fault::Persistence persistence :
       {fault::Persistence::kOnce, fault::Persistence::kFromThenOn}) {
    unsigned oldKept = 0, completed = 0;
    for (uint64_t n = 1; n <= calls; ++n) {
      const std::string what = "I/O call " + std::to_string(n) + " of " + std::to_string(calls);
      Put(stacked_);
      fault::ArmIo(n, fault::IoFailure::kError, persistence);
      try {
        (void)Undo(UndoChoice::Kind::kRun, 2);
      } catch (const std::exception&) {
      }
      fault::Reset();
      const reliability::ArchiveFiles left = State();
      if (left == undone) {
        ++completed;
      } else if (left[5] == stacked_[5]) {
        // The old journal: not one archive byte may have changed.
        EXPECT_TRUE(left == stacked_) << what;
        ++oldKept;
        ASSERT_TRUE(Undo(UndoChoice::Kind::kRun, 2).ok()) << what;
      } else {
        // The rewritten journal: the next undo completes it, as it does an
        // interrupted run, and stops there.
        const UndoReport finish = Undo(UndoChoice::Kind::kRun, 1);
        EXPECT_EQ(finish.status, UndoStatus::kRecovered)
            << what << ": " << WideToUtf8(finish.message);
      }
      EXPECT_TRUE(State() == undone) << what;
      EXPECT_EQ(Undo(UndoChoice::Kind::kAll).status, UndoStatus::kUndone) << what;
      EXPECT_TRUE(reliability::ReadArchiveFiles(dir_.path()) == pristine_) << what;
      EXPECT_FALSE(fs::exists(Journal())) << what;
    }
    std::printf(
        "out-of-order undo, %llu I/O calls failing %s: %u left the old journal, %u completed "
        "anyway, %u completed by the next undo\n",
        static_cast<unsigned long long>(calls),
        persistence == fault::Persistence::kOnce ? "once" : "from then on", oldKept, completed,
        static_cast<unsigned>(calls) - oldKept - completed);
  }
}

}  // namespace
