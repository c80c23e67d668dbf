// The journal's part in a run, in-process: a finished run undone byte for
// byte, runs undone in either order, an interrupted run rolled back by the
// next, undo refused after a foreign change, and damaged journals that
// never lead to a write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "app/run_journal.h"
#include "app/undo_newest_run.h"
#include "platform/text.h"
#include "tests/app/undo_fixture.h"
#include "tests/support/bit_sweep.h"

namespace {

using namespace undo_testing;

class UndoRun : public UndoFixture {
 protected:
  fs::path JournalPath() const { return dir_.path() / "LINKDATA.undo"; }
  std::wstring Folder() const { return dir_.path().wstring(); }

  // A patch run as the driver makes it, stopped before its finish when
  // `interrupted`.
  void RunPatch(const authoring::Payload& payload, const char* name, bool interrupted = false) {
    LoadPatch(payload, name);
    RunJournal journal(Folder());
    ASSERT_EQ(journal.Prepare(views_), RunJournal::Start::kReady);
    ASSERT_TRUE(journal.Begin(views_, loaded_, patch_));
    (void)ApplyRecords(loaded_.records.get(), loaded_.header.recordCount, loaded_.header.edition,
                       patch_, views_);
    if (!interrupted) {
      EXPECT_TRUE(journal.Finish(views_));
    }
  }
  UndoReport Undo() {
    CloseAll();
    UndoReport report = UndoNewestRun(Folder());
    ReopenViews();
    return report;
  }
  static authoring::Payload OtherPayload() {
    authoring::Payload payload;
    payload.records = {
        {1, 1, kData, PatternBytes(1000, 40)},
        {1, 4, kData, PatternBytes(64, 41)},
        {2, 0, kData, PatternBytes(48, 42)},
    };
    return payload;
  }
};

TEST_F(UndoRun, UndoOfOneRunRestoresEveryFile) {
  RunPatch(MixedPayload(), "Mixed.exe");
  ASSERT_NE(Snapshot(), pristine_);
  const UndoReport report = Undo();
  EXPECT_EQ(report.status, UndoStatus::kUndone);
  EXPECT_EQ(report.message.rfind(L"Undid Mixed.exe of ", 0), 0u);
  EXPECT_THAT(report.message, testing::HasSubstr(L": 5 entries restored\n"));
  EXPECT_EQ(Snapshot(), pristine_);
  EXPECT_FALSE(fs::exists(JournalPath()));
  EXPECT_EQ(Undo().status, UndoStatus::kNothingToUndo);
}

TEST_F(UndoRun, TwoPatchesUndoneInEitherOrder) {
  for (const bool mixedFirst : {true, false}) {
    SCOPED_TRACE(mixedFirst ? "mixed first" : "other first");
    RunPatch(mixedFirst ? MixedPayload() : OtherPayload(), "First.exe");
    const auto afterFirst = Snapshot();
    RunPatch(mixedFirst ? OtherPayload() : MixedPayload(), "Second.exe");
    ASSERT_NE(Snapshot(), afterFirst);

    UndoReport report = Undo();
    EXPECT_EQ(report.message.rfind(L"Undid Second.exe", 0), 0u) << WideToUtf8(report.message);
    EXPECT_EQ(Snapshot(), afterFirst);
    report = Undo();
    EXPECT_EQ(report.message.rfind(L"Undid First.exe", 0), 0u);
    EXPECT_EQ(Snapshot(), pristine_);
    EXPECT_FALSE(fs::exists(JournalPath()));
  }
}

TEST_F(UndoRun, ARunThatChangedNothingLeavesNoRecord) {
  authoring::Payload payload;
  payload.records = {{1, 4, kData, PatternBytes(63, 1)}, {3, 9, kData, PatternBytes(48, 1)}};
  RunPatch(payload, "Failing.exe");
  EXPECT_EQ(Snapshot(), pristine_);
  EXPECT_FALSE(fs::exists(JournalPath()));
  // Behind an earlier record, too.
  RunPatch(MixedPayload(), "Mixed.exe");
  const auto journal = authoring::ReadFile(JournalPath());
  RunPatch(payload, "Failing.exe");
  EXPECT_EQ(authoring::ReadFile(JournalPath()), journal);
}

TEST_F(UndoRun, UndoRefusesAfterAForeignChange) {
  RunPatch(MixedPayload(), "Mixed.exe");
  const auto journal = authoring::ReadFile(JournalPath());
  struct Case {
    const char* what;
    unsigned file;
    int64_t at;  // negative: from the end
    bool append;
  };
  const Case cases[] = {
      {"a byte of an entry the run wrote", 1, static_cast<int64_t>(OffsetOf(1, 4)) + 3, false},
      {"an index record the run rewrote", 4, static_cast<int64_t>(RecordAt(1, 1)) + 1, false},
      {"a byte of an expanded copy", 1, -10, false},
      {"bytes appended to a part", 2, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto patched = Snapshot();
    auto changed = patched;
    authoring::Bytes& file = changed.files[c.file];
    if (c.append) {
      file.push_back(7);
    } else {
      file[static_cast<size_t>(c.at < 0 ? static_cast<int64_t>(file.size()) + c.at : c.at)] ^= 0x40;
    }
    CloseAll();
    const fs::path path =
        c.file == 4 ? authoring::IndexPath(dir_.path()) : authoring::PartPath(dir_.path(), c.file);
    authoring::WriteFile(path, file);
    const UndoReport report = UndoNewestRun(Folder());
    EXPECT_EQ(report.status, UndoStatus::kChangedSince);
    EXPECT_EQ(report.message.rfind(L"Can't undo Mixed.exe of ", 0), 0u);
    EXPECT_EQ(Snapshot(), changed) << "nothing written";
    EXPECT_EQ(authoring::ReadFile(JournalPath()), journal);
    authoring::WriteFile(path, patched.files[c.file]);
    ReopenViews();
  }
  EXPECT_EQ(Undo().status, UndoStatus::kUndone);
  EXPECT_EQ(Snapshot(), pristine_);
}

TEST_F(UndoRun, TheNextRunRollsBackAnInterruptedOne) {
  RunPatch(MixedPayload(), "Mixed.exe", /*interrupted=*/true);
  ASSERT_NE(Snapshot(), pristine_);
  // The next run of the same patch: rolled back first, then applied anew.
  LoadPatch(MixedPayload(), "Mixed.exe");
  {
    RunJournal journal(Folder());
    ASSERT_EQ(journal.Prepare(views_), RunJournal::Start::kRecovered);
  }
  EXPECT_EQ(Snapshot(), pristine_);
  EXPECT_FALSE(fs::exists(JournalPath()));
}

TEST_F(UndoRun, UndoOfAnInterruptedRunRollsItBack) {
  RunPatch(MixedPayload(), "First.exe");
  const auto afterFirst = Snapshot();
  RunPatch(OtherPayload(), "Second.exe", /*interrupted=*/true);
  const UndoReport report = Undo();
  EXPECT_EQ(report.status, UndoStatus::kRecovered);
  EXPECT_EQ(report.message, kRecoveredMessage);
  EXPECT_EQ(Snapshot(), afterFirst);
}

// A power cut right after a run's commit (its end flushed, "DONE" not on
// the disk) and one while an undo clears the end or turns the record
// open. The first is a finished run: the next run leaves it and the
// archive as they are. The others are an undo cut short: completed.
TEST_F(UndoRun, LostDoneWordAndCutUndo) {
  using namespace undo_layout;
  constexpr uint64_t kRecordAt = 16;  // the first record, behind the header
  const Bytes openWord = {'O', 'P', 'E', 'N'};
  struct Case {
    const char* name;
    bool clearEnd;
    bool reopen;
    bool rolledBack;
  } const cases[] = {
      {"DONE lost", false, true, false},
      {"undo cut after clearing the end", true, false, true},
      {"undo cut after turning it open", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReopenViews();
    RunPatch(MixedPayload(), "Mixed.exe");
    const auto patched = Snapshot();
    Bytes journal = authoring::ReadFile(JournalPath());
    if (c.clearEnd)
      std::fill(journal.begin() + kRecordAt + kAfterHashAt, journal.begin() + kRecordAt + kBodyAt,
                0);
    if (c.reopen)
      std::copy(openWord.begin(), openWord.end(), journal.begin() + kRecordAt + kStateAt);
    authoring::WriteFile(JournalPath(), journal);

    {
      RunJournal next(Folder());
      EXPECT_EQ(next.Prepare(views_),
                c.rolledBack ? RunJournal::Start::kRecovered : RunJournal::Start::kReady);
    }
    if (c.rolledBack) {
      EXPECT_EQ(Snapshot(), pristine_);
      EXPECT_FALSE(fs::exists(JournalPath()));
      continue;
    }
    EXPECT_EQ(Snapshot(), patched);
    const Bytes confirmed = authoring::ReadFile(JournalPath());
    EXPECT_EQ(Bytes(confirmed.begin() + kRecordAt + kStateAt,
                    confirmed.begin() + kRecordAt + kStateAt + 4),
              (Bytes{'D', 'O', 'N', 'E'}));
    const UndoReport report = Undo();
    EXPECT_EQ(report.status, UndoStatus::kUndone) << WideToUtf8(report.message);
    EXPECT_EQ(Snapshot(), pristine_);
  }
}

// The journal of an interrupted run (the archive half patched), cut at
// every length and with every single bit flipped. The next run either
// rolls back exactly, with the record that was written, or writes nothing
// to the archive; a bit flip never gets the record dropped.
TEST_F(UndoRun, DamagedJournalsNeverLeadToAWrite) {
  authoring::Payload payload;
  payload.records = {{1, 1, kData, PatternBytes(1000, 50)}, {1, 4, kData, PatternBytes(64, 51)}};
  RunPatch(payload, "P.exe", /*interrupted=*/true);
  CloseAll();
  const auto patched = Snapshot();
  const auto journal = authoring::ReadFile(JournalPath());

  struct Variant {
    std::string what;
    authoring::Bytes bytes;
    bool cut;
  };
  std::vector<Variant> variants;
  for (size_t cut = 0; cut < journal.size(); ++cut)
    variants.push_back({"cut at " + std::to_string(cut),
                        authoring::Bytes(journal.begin(), journal.begin() + cut), true});
  const size_t stride = testing_support::BitSweepStride();
  size_t flips = 0;
  for (size_t bit = 0; bit < journal.size() * 8; bit += stride, ++flips) {
    authoring::Bytes b = journal;
    b[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    variants.push_back({"bit " + std::to_string(bit) + " flipped", b, false});
  }
  unsigned recovered = 0, refused = 0, dropped = 0, flipsRecovered = 0, flipsRefused = 0;
  for (const auto& [what, bytes, cut] : variants) {
    SCOPED_TRACE(what);
    patched.Put(dir_.path());
    authoring::WriteFile(JournalPath(), bytes);
    ReopenViews();
    RunJournal run(Folder());
    const RunJournal::Start start = run.Prepare(views_);
    CloseAll();
    if (start == RunJournal::Start::kRecovered) {
      ++recovered;
      flipsRecovered += !cut;
      EXPECT_EQ(Snapshot(), pristine_);
    } else {
      (start == RunJournal::Start::kStopped ? refused : dropped) += 1;
      flipsRefused += !cut && start == RunJournal::Start::kStopped;
      EXPECT_EQ(Snapshot(), patched) << "nothing written";
      // Only a journal cut down to its header (or less) holds no record.
      if (start == RunJournal::Start::kReady) {
        EXPECT_TRUE(cut && bytes.size() <= 16);
      }
    }
  }
  std::printf(
      "single-bit flips of an interrupted run's journal: %zu, %u rolled back exactly, %u refused\n",
      flips, flipsRecovered, flipsRefused);
  EXPECT_GT(flipsRecovered, 0u);
  EXPECT_GT(refused, 0u);
  EXPECT_EQ(flipsRecovered + flipsRefused, flips) << "no flip drops the record";
}

// The same over a finished run's journal, through --undo: every flip is
// either undone exactly (none is expected: every byte of a finished record
// is checked) or refused with nothing written.
TEST_F(UndoRun, NoBitOfAFinishedRecordLeadsToAWriteFromDamagedData) {
  authoring::Payload payload;
  payload.records = {{1, 1, kData, PatternBytes(1000, 50)}, {1, 4, kData, PatternBytes(64, 51)}};
  RunPatch(payload, "P.exe");
  CloseAll();
  const auto patched = Snapshot();
  const auto journal = authoring::ReadFile(JournalPath());
  unsigned undone = 0, refused = 0;
  size_t flips = 0;
  for (size_t bit = 0; bit < journal.size() * 8;
       bit += testing_support::BitSweepStride(), ++flips) {
    SCOPED_TRACE("bit " + std::to_string(bit));
    patched.Put(dir_.path());
    authoring::Bytes b = journal;
    b[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    authoring::WriteFile(JournalPath(), b);
    const UndoReport report = UndoNewestRun(Folder());
    if (report.ok()) {
      ++undone;
      EXPECT_EQ(Snapshot(), pristine_);
    } else {
      ++refused;
      EXPECT_EQ(Snapshot(), patched) << "nothing written";
      EXPECT_EQ(authoring::ReadFile(JournalPath()), b) << "the journal left as it is";
    }
  }
  std::printf("single-bit flips of a finished run's journal: %zu, %u undone, %u refused\n", flips,
              undone, refused);
  EXPECT_EQ(undone, 0u);
}

}  // namespace
