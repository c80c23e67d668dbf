#include "app/undo_run.h"

#include <ctime>

#include "app/undo_command.h"
#include "app/undo_plan.h"
#include "platform/console.h"
#include "platform/text.h"

namespace {

// The index file beside the parts, held for the time of one journal step;
// read-only unless the step writes, so that a read-only index (which the
// run copes with) does not stop the run here.
class IndexFile {
 public:
  IndexFile(PartViews& views, uint32_t access) {
    CFileException error;
    if (!file_.Open(views[0].m_strIndexPath.c_str(), access | CFile::shareExclusive, &error))
      throw error;
    files_ = {&views[0], &views[1], &views[2], &views[3], &file_};
  }
  const ArchiveFileSet& files() const { return files_; }

 private:
  CFile file_;
  ArchiveFileSet files_{};
};

std::string FileNameOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"/\\");
  return WideToUtf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

}  // namespace

RunJournal::RunJournal(std::wstring folder)
    : journal_(PathInFolder(folder, kUndoJournalFileName)) {}

RunJournal::Start RunJournal::Prepare(PartViews& views) {
  if (!journal_.OpenExisting()) return Start::kReady;
  if (!journal_.scan().ok()) {
    ConsolePrintf(L"%s", JournalProblemMessage(journal_).c_str());
    return Start::kDamaged;
  }
  journal_.DropCutTail();
  const JournalScan& scan = journal_.scan();
  if (scan.slots.empty() || scan.slots.back().done) return Start::kReady;

  IndexFile index(views, CFile::modeReadWrite);
  RollBack(*scan.last, index.files());
  journal_.DropLast(scan.slots.back());
  ConsolePrintf(L"%s", kRecoveredMessage);
  return Start::kRecovered;
}

void RunJournal::Begin(PartViews& views, const LoadedPayload& loaded, CFile& payload) {
  const PatchHeader& header = loaded.header;
  const auto planned = PlanUndoRanges(views, loaded.records.get(), header.recordCount, header.edition);
  // No range: no record has a target, and the run writes nothing.
  if (planned.empty()) return;
  {
    IndexFile index(views, CFile::modeRead);
    record_ = CaptureUndoRecord(planned, index.files());
  }
  record_->time = static_cast<uint64_t>(std::time(nullptr));
  record_->patchHash = PatchDigest(payload, header, loaded.records.get());
  record_->patchName = FileNameOf(payload.GetFilePath());
  slot_ = journal_.Append(*record_);
}

void RunJournal::Finish(PartViews& views) {
  if (!record_) return;
  Sha256Digest after;
  {
    IndexFile index(views, CFile::modeRead);
    after = ArchiveStateHash(*record_, index.files());
  }
  if (after == StateHashBefore(*record_)) {
    journal_.DropLast(slot_);
  } else {
    journal_.MarkDone(slot_, after);
  }
  journal_.Close();
  record_.reset();
}
