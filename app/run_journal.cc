#include "app/run_journal.h"

#include <cassert>
#include <ctime>

#include "app/failure_reasons.h"
#include "app/held_file_names.h"
#include "app/journal_preflight.h"
#include "app/partly_written_ranges.h"
#include "app/run_status.h"
#include "app/space_forecast.h"
#include "app/undo_newest_run.h"
#include "app/undo_plan.h"
#include "journal/state_hash.h"
#include "journal/undo_out_of_order.h"
#include "journal/undo_recovery.h"
#include "journal/undo_run_states.h"
#include "platform/console.h"
#include "platform/file_overlay.h"
#include "platform/folder_path.h"
#include "platform/text.h"

namespace {

// The archive's five files as the journal reads and writes them: the
// parts through their views, the index through the file the run holds.
class IndexFile {
 public:
  explicit IndexFile(PartViews& views) : index_(views.index), files_(views.files()) {}
  // Why the index cannot be used so; not stopped when it can.
  StopReason Open(uint32_t access) {
    if (index_.IsLoaded() && (access == CFile::modeRead || index_.IsWritable()))
      return NotStopped();
    return Stop(StopKind::kCannotOpen, index_.path(),
                index_.IsLoaded() ? IndexNotWritableLine(index_) : std::wstring());
  }
  const ArchiveFileSet& files() const { return files_; }

 private:
  ArchiveIndex& index_;
  ArchiveFileSet files_{};
};

std::string FileNameOf(const std::wstring& path) { return WideToUtf8(platform::FileNameOf(path)); }

// "Can't open LINKDATA.undo", with the folder's missing rights, when a
// journal step could not be taken in its folder.
StopReason JournalStepsStop(const UndoJournal& journal) {
  std::wstring why = JournalStepsProblem(journal);
  if (why.empty()) return NotStopped();
  return Stop(StopKind::kCannotOpen, journal.path(), std::move(why));
}

// Whether the run may rewrite records of the index: each it may rewrite
// is a planned range, saved for the undo.
bool RewritesIndex(const std::vector<ArchiveRange>& planned) {
  for (const ArchiveRange& range : planned)
    if (range.file == kIndexFileNumber) return true;
  return false;
}

}  // namespace

RunJournal::RunJournal(std::wstring folder, platform::DryRun* dryRun)
    : journal_(ArchiveFolder(folder).JournalPath(), SavedBytes::kLeaveInFile), dryRun_(dryRun) {}

RunJournal::Start RunJournal::Prepare(PartViews& views) {
  CFileException error;
  switch (journal_.OpenExisting(&error)) {
    case UndoJournal::Opened::kMissing:
      return Start::kReady;
    case UndoJournal::Opened::kCannotOpen:
      stop_ = CannotOpen(journal_.path(), error);
      return Start::kStopped;
    case UndoJournal::Opened::kOpened:
      break;
  }
  if (!journal_.scan().ok()) {
    stop_ = JournalDamaged(journal_);
    return Start::kStopped;
  }
  const JournalScan& scan = journal_.scan();
  // Anything it would write to the journal, it must be able to finish.
  if (scan.HasUnsealedTail() || HasInterruptedRun(scan)) stop_ = JournalStepsStop(journal_);
  if (stop_.stopped()) return Start::kStopped;
  if (!HasInterruptedRun(scan)) {
    if (dryRun_ == nullptr) journal_.DropUnsealedTail();
    return Start::kReady;
  }
  IndexFile index(views);
  stop_ = index.Open(CFile::modeReadWrite);
  if (stop_.stopped()) return Start::kStopped;
  const Recovery recovery = RecoverInterruptedRun(journal_, index.files(), dryRun_ == nullptr);
  switch (recovery.outcome) {
    case Recovery::Outcome::kNothing:
      return Start::kReady;
    case Recovery::Outcome::kRefused:
      stop_ = Stop(StopKind::kCannotRecover, journal_.path());
      return Start::kStopped;
    case Recovery::Outcome::kDamaged:
      stop_ = JournalDamaged(journal_, recovery.problem);
      return Start::kStopped;
    case Recovery::Outcome::kRecovered:
      break;
  }
  ConsolePrintf(L"%s", kRecoveredMessage);
  recovered_ = true;
  return Start::kRecovered;
}

const UndoRecord* RunJournal::NewestFinishedRun() const {
  const JournalScan& scan = journal_.scan();
  if (!journal_.IsOpen() || !scan.ok() || scan.slots.empty() || !scan.slots.back().done() ||
      !scan.last)
    return nullptr;
  return &*scan.last;
}

std::vector<RecordedRun> RunJournal::FinishedRuns() { return ReadRecordedRuns(journal_); }

bool RunJournal::Begin(PartViews& views, const LoadedPayload& loaded, CFile& payload,
                       const BaseState* states) {
  // One record per run: Begin comes once, before any write.
  assert(!shape_ && slot_.state == RecordState::kAbsent);
  const PatchHeader& header = loaded.header;
  const auto planned =
      PlanUndoRanges(views, loaded.records.get(), header.recordCount, header.edition, states);
  // No range: no record has a target, and the run writes nothing.
  if (planned.empty()) return true;
  // The saved bytes go from the archive to the journal in pieces: the
  // index stays open until they are written. A run that may rewrite index
  // records learns now, before its first write, whether it can.
  IndexFile index(views);
  stop_ = index.Open(RewritesIndex(planned) ? CFile::modeReadWrite : CFile::modeRead);
  if (stop_.stopped()) return false;
  UndoRecord record = PointUndoRecord(planned, index.files());
  TakeIndexRecordsFrom(views.index, record);
  record.time = static_cast<uint64_t>(std::time(nullptr));
  // What --undo names the run by: the patch's own title when it has one.
  record.patchName = FileNameOf(payload.GetFilePath());
  if (!loaded.metadata.empty())
    record.patchName = DescribeMetadata(loaded.metadata) + " (" + record.patchName + ")";
  stop_ = JournalStepsStop(journal_);
  if (stop_.stopped()) return false;
  forecast_ = ForecastRun(views, loaded, states, record);
  if (!forecast_->Fits()) {
    stop_ = Stop(StopKind::kNotEnoughSpace);
    stop_.detail = NotEnoughSpaceMessage(*forecast_);
    return false;
  }
  if (dryRun_ != nullptr) {
    // No record is written, so none of its hashes is needed.
    shape_ = ShapeOf(record);
    return true;
  }
  DropStaleRuns(index.files());
  // Whatever of the record reaches the file before a failure is cut off
  // again: the record starts where the journal's checked records end.
  JournalSlot appended;
  appended.offset = journal_.IsOpen()
                        ? std::max(journal_.scan().validEnd, undo_layout::kFileHeaderLength)
                        : undo_layout::kFileHeaderLength;
  appended.state = RecordState::kUnsealed;
  try {
    CFileException error;
    bool creating = false;
    if (!journal_.OpenOrCreate(&error, &creating)) {
      stop_ = CannotOpen(journal_.path(), error);
      if (creating) stop_.reason = JournalNotCreatedLine(journal_.path());
      return false;
    }
    // The record takes the journal file's format; a new file the current one.
    record.version = journal_.RecordVersion();
    // Known from reading the index, which the run holds.
    record.indexHash = views.index.FileHash(JournalHashAlgorithm(record.version));
    // The table as stored: what the undo of this patch finds too.
    const bool grouped = !loaded.storedTable.empty();
    const PatchHeader& storedHeader = grouped ? loaded.storedHeader : header;
    const PatchRecord* storedTable = grouped ? loaded.storedTable.data() : loaded.records.get();
    // A checked payload's digest was taken while it was checked.
    const bool checkedDigest = loaded.digest && record.version == undo_layout::kFormatVersion;
    if (PatchDigestAtEnd(record.version)) {
      // No data is read for it before the first write: the body names the
      // header and table, the end the whole patch, its data's digests taken
      // as the run reads it.
      record.patchHash =
          PatchTableDigest(JournalHashAlgorithm(record.version), storedHeader, storedTable);
      if (checkedDigest)
        patchDigest_ = *loaded.digest;
      else
        dataDigests_ = std::make_unique<PatchDataDigests>(JournalHashAlgorithm(record.version),
                                                          storedHeader, storedTable);
      payload_ = &payload;
      readsStoredTable_ = !grouped;
    } else {
      record.patchHash = checkedDigest
                             ? *loaded.digest
                             : PatchDigest(record.version, payload, storedHeader, storedTable);
    }
    StateHasher before(record.version, record.lengths);
    // The bytes of entries written in part pass by here once: kept, the
    // after-hash needs no read of them.
    if (record.version != undo_layout::kFormatVersionSha256)
      before.KeepBytes(RangesWrittenInPart(views, loaded.records.get(), header.recordCount,
                                           header.edition, states, record));
    slot_ = journal_.Append(record, &before);
    before_ = before.Finish();
    shape_ = ShapeOf(record);
    if (record.version != undo_layout::kFormatVersionSha256) {
      tap_ = std::make_unique<WriteTap>(*shape_, before.rangeDigests(), before.TakeKeptBytes());
      tap_->Watch(index.files());
    }
  } catch (...) {
    shape_.reset();
    tap_.reset();
    dataDigests_.reset();
    CutFailedAppend(appended);
    throw;
  }
  return true;
}

SpaceForecast RunJournal::ForecastRun(PartViews& views, const LoadedPayload& loaded,
                                      const BaseState* states, const UndoRecord& record) const {
  // In a dry run the files on the disk are as they were before the run:
  // what the recovery of an interrupted run did is in the overlays only,
  // and the disk's free space does not count it yet.
  std::vector<platform::DryRun::Growth> growths;
  if (dryRun_ != nullptr) growths = dryRun_->Growths();
  const PatchHeader& header = loaded.header;
  const auto after =
      PartLengthsAfterRun(views, loaded.records.get(), header.recordCount, header.edition, states);
  for (unsigned p = 0; p < kPartCount; ++p) growths.push_back({views[p].GetLength(), after[p]});
  // The journal, from its length on the disk to its length with this
  // record: appended where its checked records end, once a record that
  // never got to write (or, after a recovery, the rolled-back one) is cut
  // off, and in a new file when none is left.
  const JournalScan& scan = journal_.scan();
  const uint64_t onDisk = journal_.IsOpen() ? scan.fileLength : 0;
  uint64_t end = journal_.IsOpen() ? scan.validEnd : 0;
  if (dryRun_ != nullptr && recovered_)
    end = scan.unsealed || scan.slots.empty() ? scan.validEnd : scan.slots.back().offset;
  const uint64_t from = end <= undo_layout::kFileHeaderLength ? 0 : end;
  growths.push_back(
      {onDisk, std::max(from, undo_layout::kFileHeaderLength) + EncodedLength(record)});
  return ForecastSpace(growths, platform::FolderOf(journal_.path()));
}

void RunJournal::DropStaleRuns(const ArchiveFileSet& files) {
  if (!journal_.IsOpen() || !journal_.scan().ok() || HasInterruptedRun(journal_.scan())) return;
  const std::vector<RunState> states = RecordedRunStates(journal_.scan(), files);
  // Newest first, so that the positions of the ones still to drop hold.
  for (size_t run = states.size(); run-- > 0;) {
    if (states[run] != RunState::kNoLongerInstalled) continue;
    const JournalScan& scan = journal_.scan();
    const std::wstring title = RunTitle(scan.records[run]);
    if (run + 1 == scan.records.size()) {
      const JournalSlot slot = scan.slots.back();
      journal_.DropLast(slot);
      if (!journal_.IsOpen()) {
        // It was the only record, and the file went with it.
        ExplainLine(title +
                    L" is no longer installed here: its record was removed from LINKDATA.undo");
        return;
      }
    } else {
      const OutOfOrderUndo keep = PlanRecordRemoval(scan, run);
      RewriteJournal(journal_, run, keep, true);
    }
    ExplainLine(title + L" is no longer installed here: its record was removed from LINKDATA.undo");
  }
}

void RunJournal::CutFailedAppend(const JournalSlot& appended) {
  // Nothing of the archive was written yet. A journal this run created
  // goes (as does one that held no record); an existing one is cut back to
  // its checked records. When this fails too, the next run drops what is
  // left: it was never sealed, or its run never wrote.
  try {
    if (journal_.IsOpen()) {
      // Sealed already when what failed came after the seal.
      const std::vector<JournalSlot>& slots = journal_.scan().slots;
      const bool sealed = !slots.empty() && slots.back().offset == appended.offset;
      const JournalSlot slot = sealed ? slots.back() : appended;
      journal_.DropLast(slot);
    }
  } catch (const std::exception&) {
  }
  journal_.Close();
}

bool RunJournal::Finish(PartViews& views) {
  if (!shape_) return true;
  // The run writes no more.
  if (tap_) tap_->Stop();
  JournalDigest after{};
  {
    // The records' writes are on the disk already: ApplyRecords flushed them.
    IndexFile index(views);
    stop_ = index.Open(CFile::modeRead);
    if (stop_.stopped()) return false;
    // A dry run wrote no record, so it needs no after-hash.
    if (dryRun_ == nullptr) after = ArchiveStateHash(*shape_, index.files(), tap_.get());
  }
  tap_.reset();
  // Its end would vouch for files the folder may no longer show: another
  // program may have renamed a file over one of the names, or removed the
  // journal. Then the run rolls itself back through the files it holds.
  if (dryRun_ == nullptr) CheckNamesStillHeld(views, journal_.file(), journal_.path());
  if (dryRun_ != nullptr) {
    // Nothing to mark: no record was written.
  } else if (after == before_) {
    assert(slot_.state == RecordState::kOpen);
    journal_.DropLast(slot_);
  } else {
    // Format 4: the whole patch's digest, from the data the run read, and
    // the data of the records it did not write (refused ones) read now.
    JournalDigest patch{};
    if (dataDigests_)
      patch = dataDigests_->Finish(*payload_);
    else
      patch = patchDigest_;
    journal_.MarkDone(slot_, after, patch);
  }
  journal_.Close();
  shape_.reset();
  dataDigests_.reset();
  return true;
}

PatchDataDigests* RunJournal::DataDigests() {
  return readsStoredTable_ ? dataDigests_.get() : nullptr;
}

bool RunJournal::RollBackFailedRun(PartViews& views) {
  stop_ = NotStopped();
  tap_.reset();
  dataDigests_.reset();
  if (!shape_ || dryRun_ != nullptr) return false;
  shape_.reset();
  // The record as the journal holds it: the saved bytes the run pointed at
  // in the archive may have been overwritten since. Read through the file
  // the run wrote it to, which its name may no longer show.
  if (journal_.IsOpen()) {
    journal_.Reread();
  } else if (journal_.OpenExisting() != UndoJournal::Opened::kOpened) {
    return false;
  }
  if (!journal_.scan().ok()) return false;
  IndexFile index(views);
  stop_ = index.Open(CFile::modeReadWrite);
  if (stop_.stopped()) return false;
  const Recovery recovery = RecoverInterruptedRun(journal_, index.files(), true);
  journal_.Close();
  return recovery.outcome == Recovery::Outcome::kRecovered;
}
