// Power cuts at every moment of a patch run. The run's writes and flushes
// are logged by the fault-injection file system (testing/fault_injection.h); each crash state is
// the archive as the disk may hold it when power fails after some
// operation: everything flushed is there, and of the writes since their
// file's last flush any subset may be missing (none, all, each one alone
// missing, each one alone present). A write is lost or kept whole, and a
// file keeps the length its writes gave it (the length reaches the disk,
// the data need not: the lost bytes read as zeros or as before). The torn
// model, as SQLite's crash test has it, instead fills every sector a lost
// write overlaps with garbage (the disk was writing them when power went):
// a disk the program does not claim to survive, run as a second negative
// control whose figures are printed.
// Every state must pass the archive checks: the index loads, each record
// points at a complete copy, and every record whose "Done" was followed by
// a flush of each file it wrote, or by the run's final line, is in place.
// The undo journal is one more file of the state (a cut or a resize that
// was not flushed may be lost like a write); a new run in each distinct
// state must repair it and leave exactly the archive of the undisturbed run.
// In each distinct state whose journal holds the run's end but not its
// "DONE", another program then writes a few bytes into an entry the run
// saved: neither --undo nor a new run (and its undo) may lose them.
// PATCHER_POWER_LOSS_EXPANSIONS runs a longer payload with that many
// expansions instead of the small one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>

#include "app/undo_newest_run.h"
#include "hash/sha256.h"
#include "journal/undo_journal_scan.h"
#include "platform/text.h"
#include "testing/archive_consistency.h"
#include "testing/fault_injection.h"
#include "testing/in_process_run.h"
#include "testing/scenario.h"
#include "testing/transcript.h"
#include "tests/support/temp_dir.h"
#include "tests/support/torn_sector.h"
#include "tools/authoring/installation.h"

namespace {

namespace fs = std::filesystem;
namespace fault = reliability::fault;
using fault::FileOperation;
using reliability::ArchiveFiles;
using reliability::RecordStatus;
using reliability::Scenario;

constexpr size_t kIndexFile = 4;    // ArchiveFiles: parts 0 to 3, then the index
constexpr size_t kJournalFile = 5;  // a crash state's files: the archive, then the journal
constexpr size_t kArchiveFiles = 5;

struct Operation {
  FileOperation::Kind kind;
  size_t file;  // into ArchiveFiles
  uint64_t position;
  const std::vector<uint8_t>* bytes;
  size_t consoleLength;
};

// The logged run, with each operation's file resolved to an archive file.
struct LoggedRun {
  std::string output;
  std::vector<FileOperation> raw;
  std::vector<Operation> ops;
};

struct Tally {
  uint64_t states = 0;
  uint64_t losing = 0;
  std::string firstLoss;
  uint64_t recoveredStates = 0;  // distinct states a new run was started in
  uint64_t notRepaired = 0;      // ... that it did not bring to the undisturbed result
  std::string firstNotRepaired;
  uint64_t foreignCrashStates = 0;  // ended crash states, times the places written
  uint64_t foreignStates = 0;       // ... distinct
  uint64_t foreignLost = 0;         // ... where --undo or a new run lost it
  std::string firstForeignLost;
};

// The files a power cut leaves: the archive, and the journal when it exists.
struct CrashState {
  ArchiveFiles files;
  bool journal = false;
};

// What a write that a power cut lost left on the disk.
enum class LostWrite {
  kAsBefore,    // the bytes it would have replaced (zeros past the old end)
  kTornSector,  // garbage over every sector it overlaps
};

class PowerLoss {
 public:
  PowerLoss(const Scenario& scenario, const ArchiveFiles& pristine, const LoggedRun& run,
            bool honourFlushes, LostWrite lost = LostWrite::kAsBefore)
      : scenario_(scenario),
        pristine_(pristine),
        run_(run),
        honourFlushes_(honourFlushes),
        lost_(lost) {
    LocateDoneLines();
  }

  // Also starts the patch again in each distinct crash state, in `scratch`,
  // and expects `finished` afterwards.
  void RepairWith(const fs::path& scratch, const fs::path& patch, const ArchiveFiles& finished) {
    scratch_ = scratch;
    patch_ = patch;
    finished_ = &finished;
  }

  // Every cut, each with its subsets of unflushed writes.
  Tally CheckEveryCut() {
    Tally tally;
    for (size_t cut = 0; cut <= run_.ops.size(); ++cut) {
      const std::vector<size_t> pending = Pending(cut);
      std::set<std::vector<bool>> dropSets;
      std::vector<bool> none(pending.size(), false), all(pending.size(), true);
      dropSets.insert(none);
      dropSets.insert(all);
      for (size_t i = 0; i < pending.size(); ++i) {
        std::vector<bool> one = none;
        one[i] = true;
        dropSets.insert(one);
        std::vector<bool> allButOne = all;
        allButOne[i] = false;
        dropSets.insert(allButOne);
      }
      const auto statuses = Statuses(cut);
      for (const auto& drop : dropSets) {
        std::vector<bool> dropped(run_.ops.size(), false);
        for (size_t i = 0; i < pending.size(); ++i) dropped[pending[i]] = drop[i];
        const CrashState state = State(cut, dropped);
        const ArchiveFiles archive(state.files.begin(), state.files.begin() + kArchiveFiles);
        const auto report = reliability::CheckArchiveFiles(archive, scenario_, pristine_, statuses);
        ++tally.states;
        const std::string what = "cut after operation " + std::to_string(cut) + ", " +
                                 std::to_string(std::count(drop.begin(), drop.end(), true)) +
                                 " of " + std::to_string(pending.size()) + " unflushed writes lost";
        if (!report.ok()) {
          if (tally.losing++ == 0) tally.firstLoss = what + ":\n" + report.Describe();
        }
        if (finished_ != nullptr) Repair(state, what, tally);
        if (finished_ != nullptr) ForeignWriteAfterEnd(state, what, tally);
      }
    }
    return tally;
  }

 private:
  bool IsFlush(size_t j) const {
    return honourFlushes_ && run_.ops[j].kind == FileOperation::kFlush;
  }

  // A new run in the state; it must end as the undisturbed run did.
  void Repair(const CrashState& state, const std::string& what, Tally& tally) {
    Sha256 h;
    for (const auto& f : state.files) {
      h.UpdateLe64(f.size());
      h.Update(f.data(), f.size());
    }
    h.UpdateLe32(state.journal);
    if (!repaired_.insert(h.Finish()).second) return;
    ++tally.recoveredStates;
    reliability::WriteArchiveFiles(
        scratch_, ArchiveFiles(state.files.begin(), state.files.begin() + kArchiveFiles));
    const fs::path journal = scratch_ / "LINKDATA.undo";
    fs::remove(journal);
    if (state.journal) authoring::WriteFile(journal, state.files[kJournalFile]);
    const auto result = reliability::RunInProcess(scratch_, patch_);
    if (result.exitCode == 0 && reliability::ReadArchiveFiles(scratch_) == *finished_) return;
    if (tally.notRepaired++ == 0)
      tally.firstNotRepaired = what + ": the next run gave\n" + result.output;
  }

  // Where another program may write into what a finished run saved or
  // appended, when the journal holds an "OPEN" record with its end (a
  // finished run whose "DONE" is not there): the start, middle and end of
  // every saved entry, and the middle of every part's appended bytes.
  std::vector<ArchiveRange> ForeignWriteSpots(const CrashState& state) const {
    std::vector<ArchiveRange> spots;
    if (!state.journal) return spots;
    const fs::path copy = scratch_ / "scan.undo";
    authoring::WriteFile(copy, state.files[kJournalFile]);
    CFile file;
    if (!file.Open(copy.wstring().c_str(), CFile::modeRead | CFile::shareDenyNone)) return spots;
    const JournalScan scan = ScanJournal(file, SavedBytes::kLoad);
    file.Close();
    fs::remove(copy);
    if (!scan.ok() || scan.slots.empty() || scan.slots.back().state != RecordState::kEnded ||
        !scan.last)
      return spots;
    constexpr uint64_t kBytes = 6;
    for (const SavedRange& range : scan.last->ranges) {
      if (range.file >= kIndexFile || range.Length() < kBytes) continue;
      for (const uint64_t at : {range.offset, range.offset + (range.Length() - kBytes) / 2,
                                range.offset + range.Length() - kBytes})
        spots.push_back({range.file, at, kBytes});
    }
    for (uint32_t part = 0; part < kIndexFile; ++part) {
      const uint64_t old = scan.last->lengths[part], now = state.files[part].size();
      if (now >= old + kBytes) spots.push_back({part, old + (now - old - kBytes) / 2, kBytes});
    }
    return spots;
  }

  void ForeignWriteAfterEnd(const CrashState& state, const std::string& what, Tally& tally) {
    for (const ArchiveRange& spot : ForeignWriteSpots(state)) {
      ++tally.foreignCrashStates;
      ForeignWrite(state, spot,
                   what + ", 6 foreign bytes at byte " + std::to_string(spot.offset) + " of file " +
                       std::to_string(spot.file),
                   tally);
    }
  }

  // Another program writes into the state at `spot`. --undo must refuse
  // and keep its bytes; a new run must keep them too, or its own undo
  // give them back.
  void ForeignWrite(const CrashState& state, const ArchiveRange& spot, const std::string& what,
                    Tally& tally) {
    CrashState changed = state;
    for (uint64_t i = 0; i < spot.length; ++i)
      changed.files[spot.file][spot.offset + i] = static_cast<uint8_t>(0xF0 ^ (i * 37));
    Sha256 h;
    for (const auto& f : changed.files) {
      h.UpdateLe64(f.size());
      h.Update(f.data(), f.size());
    }
    if (!foreign_.insert(h.Finish()).second) return;
    ++tally.foreignStates;
    const ArchiveFiles expected(changed.files.begin(), changed.files.begin() + kArchiveFiles);
    const auto put = [&] {
      reliability::WriteArchiveFiles(scratch_, expected);
      authoring::WriteFile(scratch_ / "LINKDATA.undo", changed.files[kJournalFile]);
    };
    const auto lost = [&](const std::string& how) {
      if (tally.foreignLost++ == 0) tally.firstForeignLost = what + ": " + how;
    };
    put();
    const UndoReport undo = UndoNewestRun(scratch_.wstring());
    if (undo.status != UndoStatus::kChangedSince ||
        reliability::ReadArchiveFiles(scratch_) != expected)
      return lost("--undo said " + WideToUtf8(undo.message));
    put();
    // The run may find its data in place already, or a record no longer
    // fitting: the archive is then as it was, else its undo gives it back.
    const auto run = reliability::RunInProcess(scratch_, patch_);
    if (run.output.find("Restored") != std::string::npos)
      return lost("the run rolled back:\n" + run.output);
    if (reliability::ReadArchiveFiles(scratch_) == expected) return;
    const UndoReport undoRun = UndoNewestRun(scratch_.wstring());
    if (undoRun.status != UndoStatus::kUndone ||
        reliability::ReadArchiveFiles(scratch_) != expected)
      return lost("the run gave\n" + run.output + "and its undo " + WideToUtf8(undoRun.message));
  }

  // Writes and resizes before `cut` that no later flush of their file
  // (before `cut`) covers.
  std::vector<size_t> Pending(size_t cut) const {
    std::vector<size_t> pending;
    for (size_t j = 0; j < cut; ++j) {
      if (run_.ops[j].kind != FileOperation::kWrite &&
          run_.ops[j].kind != FileOperation::kSetLength)
        continue;
      bool flushed = false;
      for (size_t k = j + 1; k < cut && !flushed; ++k)
        flushed = IsFlush(k) && run_.ops[k].file == run_.ops[j].file;
      if (!flushed) pending.push_back(j);
    }
    return pending;
  }

  // The files as the disk holds them after a cut, with some writes lost.
  CrashState State(size_t cut, const std::vector<bool>& dropped) const {
    CrashState state;
    state.files = pristine_;
    state.files.emplace_back();  // no journal before the run
    for (size_t j = 0; j < cut; ++j) {
      const Operation& op = run_.ops[j];
      auto& file = state.files[op.file];
      if (op.kind == FileOperation::kRemove) {
        file.clear();
        if (op.file == kJournalFile) state.journal = false;
        continue;
      }
      if (op.kind == FileOperation::kSetLength) {
        if (!dropped[j]) file.resize(op.position, 0);
        continue;
      }
      if (op.kind != FileOperation::kWrite) continue;
      if (op.file == kJournalFile) state.journal = true;
      const uint64_t end = op.position + op.bytes->size();
      if (file.size() < end) file.resize(end, 0);
      if (!dropped[j]) {
        std::copy(op.bytes->begin(), op.bytes->end(), file.begin() + op.position);
      } else if (lost_ == LostWrite::kTornSector) {
        testing_support::TearSectors(file, op.position, op.bytes->size(), j);
      }
    }
    return state;
  }

  // Where each record's "Done" line ends in the output, if it has one.
  void LocateDoneLines() {
    const auto statuses = reliability::RecordStatuses(run_.output, scenario_.records.size());
    const auto lines = testing_support::RecordLines(run_.output, statuses.size());
    for (size_t k = 0; k < lines.size(); ++k)
      doneEnds_.push_back(statuses[k] == RecordStatus::kDone ? lines[k].end : std::string::npos);
  }

  // The statuses the console shows when power fails just before operation
  // `cut` (the latest moment of that cut). A "Done" counts as settled once
  // every write made before it to the files the record touched was flushed,
  // and every one does once the run's final line is shown.
  std::vector<RecordStatus> Statuses(size_t cut) const {
    const size_t shown = cut < run_.ops.size() ? run_.ops[cut].consoleLength : run_.output.size();
    const std::string output = run_.output.substr(0, shown);
    auto statuses = reliability::RecordStatuses(output, scenario_.records.size());
    if (output.find("\nSuccess!\n") != std::string::npos ||
        output.find("\nFailed: ") != std::string::npos)
      return statuses;
    for (size_t k = 0; k < statuses.size(); ++k) {
      if (statuses[k] != RecordStatus::kDone) continue;
      const auto& rec = scenario_.records[k];
      const bool expanded = scenario_.decoded.count({rec.part, rec.entry}) != 0;
      const bool settled = Settled(rec.part, doneEnds_[k], cut) &&
                           (!expanded || FlushedSince(kIndexFile, doneEnds_[k], cut));
      if (!settled) statuses[k] = RecordStatus::kUnsettled;
    }
    return statuses;
  }

  // Whether the writes to `file` made before `consoleLength` characters of
  // output were flushed before operation `cut`.
  bool Settled(size_t file, size_t consoleLength, size_t cut) const {
    size_t lastWrite = SIZE_MAX;
    for (size_t j = 0; j < cut && run_.ops[j].consoleLength < consoleLength; ++j)
      if (run_.ops[j].kind == FileOperation::kWrite && run_.ops[j].file == file) lastWrite = j;
    if (lastWrite == SIZE_MAX) return true;
    for (size_t j = lastWrite + 1; j < cut; ++j)
      if (IsFlush(j) && run_.ops[j].file == file) return true;
    return false;
  }

  // Whether `file` was flushed before operation `cut`, after the output
  // had reached `consoleLength` characters: an expanded copy's index record
  // is written when the run commits, after its "Done".
  bool FlushedSince(size_t file, size_t consoleLength, size_t cut) const {
    for (size_t j = 0; j < cut; ++j)
      if (IsFlush(j) && run_.ops[j].file == file && run_.ops[j].consoleLength >= consoleLength)
        return true;
    return false;
  }

  const Scenario& scenario_;
  const ArchiveFiles& pristine_;
  const LoggedRun& run_;
  const bool honourFlushes_;
  const LostWrite lost_;
  std::vector<size_t> doneEnds_;
  fs::path scratch_, patch_;
  const ArchiveFiles* finished_ = nullptr;
  std::set<Sha256Digest> repaired_, foreign_;
};

Scenario ChosenScenario() {
  if (const char* env = std::getenv("PATCHER_POWER_LOSS_EXPANSIONS"))
    return Scenario::Large(static_cast<unsigned>(std::max(1, std::atoi(env))), 20000);
  return Scenario::Small();
}

void CheckEveryCrashState(const Scenario& scenario) {
  testing_support::TempDir dir;
  scenario.installation.Write(dir.path());
  const ArchiveFiles pristine = reliability::ReadArchiveFiles(dir.path());
  const fs::path patch = dir.path() / "patch.bin";
  authoring::WriteFile(patch, scenario.MakePayload().Build(0));

  LoggedRun run;
  fault::Reset();
  fault::RecordFileOperations(&run.raw);
  const auto result = reliability::RunInProcess(dir.path(), patch);
  fault::Reset();
  run.output = result.output;
  ASSERT_EQ(result.exitCode, 0) << result.output;
  ASSERT_THAT(result.output, testing::HasSubstr("Success!")) << result.output;

  const ArchiveFiles finished = reliability::ReadArchiveFiles(dir.path());
  std::vector<fs::path> names;
  for (unsigned p = 0; p < 4; ++p) names.push_back(authoring::PartPath(dir.path(), p).filename());
  names.push_back(authoring::IndexPath(dir.path()).filename());
  names.push_back("LINKDATA.undo");
  for (const FileOperation& op : run.raw) {
    const auto it = std::find(names.begin(), names.end(), fs::path(op.file).filename());
    ASSERT_NE(it, names.end()) << "the run wrote to a file outside the archive";
    run.ops.push_back({op.kind, static_cast<size_t>(it - names.begin()), op.position, &op.bytes,
                       op.consoleLength});
  }
  const auto flushes = std::count_if(run.ops.begin(), run.ops.end(), [](const Operation& op) {
    return op.kind == FileOperation::kFlush;
  });

  testing_support::TempDir scratch;
  PowerLoss honoured(scenario, pristine, run, true);
  honoured.RepairWith(scratch.path(), patch, finished);
  const Tally tally = honoured.CheckEveryCut();
  EXPECT_EQ(tally.losing, 0u) << tally.firstLoss;
  EXPECT_EQ(tally.notRepaired, 0u) << tally.firstNotRepaired;
  EXPECT_GT(tally.recoveredStates, 1u);
  EXPECT_EQ(tally.foreignLost, 0u) << tally.firstForeignLost;
  EXPECT_GT(tally.foreignStates, 0u);
  // The same run as if nothing were ever flushed: the checks must see the
  // damage a power cut then does, or they prove nothing above.
  const Tally unflushed = PowerLoss(scenario, pristine, run, false).CheckEveryCut();
  EXPECT_GT(unflushed.losing, 0u);
  // Lost writes torn, garbage over every sector they overlap: beyond what
  // the program asks of the disk (a sector it writes holds its old bytes
  // or its new ones), so the states lose data, and the checks must see it.
  // The figures say how far the program stands from surviving such a disk.
  testing_support::TempDir tornScratch;
  PowerLoss tornModel(scenario, pristine, run, true, LostWrite::kTornSector);
  tornModel.RepairWith(tornScratch.path(), patch, finished);
  const Tally torn = tornModel.CheckEveryCut();
  EXPECT_GT(torn.losing, 0u);
  EXPECT_EQ(torn.states, tally.states);
  std::printf(
      "operations: %zu (%ld flushes); crash states checked: %llu, losing data: %llu; "
      "distinct states a new run repaired: %llu, not repaired: %llu; "
      "with flushes ignored: %llu states, %llu losing data; "
      "a foreign write after the end: %llu crash states (%llu distinct), losing it: %llu; "
      "with torn sectors: %llu states, %llu losing data; of %llu distinct states a new "
      "run was started in, %llu not repaired\n",
      run.ops.size(), static_cast<long>(flushes), static_cast<unsigned long long>(tally.states),
      static_cast<unsigned long long>(tally.losing),
      static_cast<unsigned long long>(tally.recoveredStates),
      static_cast<unsigned long long>(tally.notRepaired),
      static_cast<unsigned long long>(unflushed.states),
      static_cast<unsigned long long>(unflushed.losing),
      static_cast<unsigned long long>(tally.foreignCrashStates),
      static_cast<unsigned long long>(tally.foreignStates),
      static_cast<unsigned long long>(tally.foreignLost),
      static_cast<unsigned long long>(torn.states), static_cast<unsigned long long>(torn.losing),
      static_cast<unsigned long long>(torn.recoveredStates),
      static_cast<unsigned long long>(torn.notRepaired));
}

TEST(PowerLossTest, EveryCrashStateKeepsTheArchiveConsistent) {
  CheckEveryCrashState(ChosenScenario());
}

// Entries moved off stored bytes they share, and resized: the copy, like
// an expanded one, enters the index only with the commit.
TEST(PowerLossTest, EveryCrashStateOfMovedAndResizedEntries) {
  CheckEveryCrashState(Scenario::Relocations());
}

}  // namespace
