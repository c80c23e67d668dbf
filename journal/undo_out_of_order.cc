/*
 * Takes one run out of the middle of the undo journal while later runs stay recorded.
 * PlanOutOfOrderUndo plays the rollbacks through on a VirtualArchive to work out how the records
 * must read once that run is undone; PlanRecordRemoval needs no archive, because only the record
 * goes. RewriteJournal then streams the result into a temporary file, puts it in the journal's
 * place and reads it again. Saved bytes may still lie in the old journal file, so that file stays
 * open until the last record has been written.
 */
#include "journal/undo_out_of_order.h"

#include <cassert>
#include <cstring>
#include <string>

#include "hash/file_range_hash.h"
#include "hash/little_endian.h"
#include "journal/state_hash.h"
#include "journal/virtual_archive.h"
#include "platform/file_replace.h"
#include "platform/temporary_name.h"

using namespace undo_layout;

namespace {

// Ranges are half-open, so neighbours do not overlap: [0, 16) and [16, 24) fail on 16 < 16.
bool Overlap(const ArchiveRange& a, const ArchiveRange& b) {
  return a.file == b.file && a.offset < b.offset + b.length && b.offset < a.offset + a.length;
}

// The hash depends on the format version, so callers pass that of the record which will hold it.
JournalDigest IndexHashOf(uint32_t version, CFile& index) {
  JournalHash h(version);
  HashFileRange(h, index, 0, index.GetLength());
  return h.Finish();
}

[[noreturn]] void Fail(const std::wstring& name, const platform::ReplaceResult& result) {
  throw CFileException(result.step == platform::ReplaceStep::kCreate ? CFileException::accessDenied
                                                                     : CFileException::hardIO,
                       result.error.value(), name);
}

// Passes an encoded record on without its first kBodyAt bytes, however Put's pieces divide them:
// with 10 bytes left to skip, a piece of 64 writes 54. Write skips nothing.
class ReplacementSink final : public RecordSink {
 public:
  ReplacementSink(platform::StreamedReplacement& out, const std::wstring& name)
      : out_(out), name_(name) {}
  void Put(const uint8_t* data, uint32_t count) override {
    // The head (seal and state) is written by the caller.
    const uint32_t skip = static_cast<uint32_t>(std::min<uint64_t>(count, head_));
    head_ -= skip;
    if (count > skip) Write(data + skip, count - skip);
  }
  void Write(const void* data, size_t count) {
    if (auto r = out_.Write(data, count); !r) Fail(name_, r);
  }
  void Reset() { head_ = kBodyAt; }

 private:
  platform::StreamedReplacement& out_;
  const std::wstring& name_;
  uint64_t head_ = kBodyAt;
};

class NullSink final : public RecordSink {
 public:
  void Put(const uint8_t*, uint32_t) override {}
};

// A record as the journal holds it once sealed: "DONE" with its end when
// `after` is given (and `patch`, the end's patch digest in format 4), else
// "OPEN" with no end.
void PutRecord(ReplacementSink& sink, const UndoRecord& record, const JournalDigest* after,
               const JournalDigest& patch) {
  // The head stands before the body but holds the body's checksum, and the output only runs
  // forward. So the record is encoded twice: once for the checksum alone, once for the bytes.
  NullSink none;
  const JournalDigest checksum = EncodeRecord(record, none, nullptr);
  std::array<uint8_t, kBodyAt> head{};
  const auto seal = MakeSeal(EncodedLength(record), checksum);
  std::memcpy(head.data(), seal.data(), seal.size());
  StoreLe32(head.data() + kStateAt, after != nullptr ? kStateDone : kStateOpen);
  std::memcpy(head.data() + kChecksumAt, checksum.data(), checksum.size());
  // Without `after` the end stays zeros, which a scan reads as open, not ended.
  if (after != nullptr) {
    const JournalDigest digests = EndDigests(record.version, *after, patch);
    std::memcpy(head.data() + kAfterHashAt, digests.data(), digests.size());
    const auto end = EndCheck(checksum, digests);
    std::memcpy(head.data() + kEndCheckAt, end.data(), end.size());
  }
  sink.Write(head.data(), head.size());
  // One sink serves several records, and each has its own head to skip.
  sink.Reset();
  (void)EncodeRecord(record, sink, nullptr);
}

}  // namespace

// Returns, in ascending order, the later runs whose saved ranges touch what `run` overwrote or
// appended. Their saved bytes include what `run` left there.
std::vector<size_t> RunsHoldingEntriesOf(const std::vector<UndoRecord>& records, size_t run) {
  std::vector<size_t> holding;
  const UndoRecord& taken = records[run];
  for (size_t j = run + 1; j < records.size(); ++j) {
    bool holds = false;
    for (const SavedRange& range : records[j].ranges) {
      const ArchiveRange r = range.Range();
      for (const SavedRange& own : taken.ranges) holds = holds || Overlap(r, own.Range());
      // Written into a copy the run appended: the entry the run expanded.
      if (run + 1 < records.size() && r.file < kIndexFileNumber) {
        // If the file was 100 bytes long before the run and 150 before the next, the run appended
        // [100, 150).
        const ArchiveRange appended{r.file, taken.lengths[r.file],
                                    records[run + 1].lengths[r.file] - taken.lengths[r.file]};
        // An empty range inside another would pass Overlap: length 0 at 100 against [96, 112)
        // gives 96 < 100 and 100 < 112.
        holds = holds || (appended.length > 0 && Overlap(r, appended));
      }
    }
    if (holds) holding.push_back(j);
  }
  return holding;
}

OutOfOrderUndo PlanOutOfOrderUndo(const JournalScan& scan, size_t run,
                                  const ArchiveFileSet& files) {
  const std::vector<UndoRecord>& records = scan.records;
  // Not the newest, and every run finished: a rewrite follows no open record.
  assert(scan.ok() && run + 1 < records.size() && records.size() == scan.slots.size());
  // Checking the newest is enough: a scan reports an unfinished record anywhere else as damage.
  assert(scan.slots.back().done());
  const UndoRecord& taken = records[run];
  // A record keeps only the lengths before its run, so the next record's serve as the lengths
  // after it.
  const auto afterTaken = records[run + 1].lengths;
  OutOfOrderUndo plan;
  plan.later.assign(records.begin() + static_cast<std::ptrdiff_t>(run) + 1, records.end());
  for (size_t j = run + 1; j < records.size(); ++j)
    plan.laterPatch.push_back(scan.slots[j].patchDigest);
  plan.takeBack = taken;
  for (unsigned f = 0; f < kArchiveFileCount; ++f) {
    const uint64_t now = files[f]->GetLength();
    // Cut back at once where no later run appended; else the first later
    // run that appended takes the copies as its own.
    const bool cut = f < kIndexFileNumber && now == afterTaken[f];
    // Say the run grew a file from 100 to 150. If it is still 150, the undo cuts it to 100. If a
    // later run took it to 180, it stays 180 and that run's starting length becomes 100, so
    // undoing that run removes both pieces.
    plan.takeBack.lengths[f] = cut ? taken.lengths[f] : now;
    for (UndoRecord& later : plan.later)
      if (later.lengths[f] == afterTaken[f]) later.lengths[f] = taken.lengths[f];
  }
  // The archive as the undo leaves it, then each later run rolled back in
  // turn, newest first: what each left, and the index before each.
  VirtualArchive archive(files);
  {
    // Separate from `archive`, which must still be in its present state when RollBack starts on
    // it. The new hash covers the index with this run's ranges restored and later runs' other
    // changes kept.
    VirtualArchive indexAfter(files);
    for (const SavedRange& range : taken.ranges)
      if (range.file == kIndexFileNumber) {
        std::vector<uint8_t> bytes(static_cast<size_t>(range.Length()));
        ReadSaved(range, 0, bytes.data(), static_cast<uint32_t>(bytes.size()));
        indexAfter.files()[kIndexFileNumber]->WriteAt(range.offset, bytes.data(),
                                                      static_cast<uint32_t>(bytes.size()));
      }
    plan.takeBack.indexHash = IndexHashOf(taken.version, *indexAfter.files()[kIndexFileNumber]);
  }
  (void)RollBack(plan.takeBack, archive.files());
  plan.laterAfter.resize(plan.later.size());
  for (size_t j = plan.later.size(); j-- > 0;) {
    UndoRecord& later = plan.later[j];
    // The order matters: before its rollback the archive is as this run left it, which gives the
    // after-hash; afterwards it is as the run found it, which gives the index hash.
    plan.laterAfter[j] = ArchiveStateHash(ShapeOf(later), archive.files());
    (void)RollBack(later, archive.files());
    later.indexHash = IndexHashOf(later.version, *archive.files()[kIndexFileNumber]);
  }
  return plan;
}

// The archive does not change, so the later runs keep their after-hashes. `takeBack` stays empty,
// so this plan goes to RewriteJournal with `dropOnly` set.
OutOfOrderUndo PlanRecordRemoval(const JournalScan& scan, size_t run) {
  assert(scan.ok() && run < scan.records.size() && scan.records.size() == scan.slots.size());
  assert(scan.slots.back().done());
  OutOfOrderUndo plan;
  const UndoRecord& removed = scan.records[run];
  for (size_t j = run + 1; j < scan.records.size(); ++j) {
    UndoRecord later = scan.records[j];
    // A later range over exactly the same bytes takes the removed record's saved bytes, so its
    // rollback restores what stood there before the removed run.
    for (SavedRange& range : later.ranges)
      for (const SavedRange& own : removed.ranges)
        if (own.file == range.file && own.offset == range.offset && own.Length() == range.Length())
          range = own;
    plan.later.push_back(std::move(later));
    plan.laterAfter.push_back(scan.slots[j].afterHash);
    plan.laterPatch.push_back(scan.slots[j].patchDigest);
  }
  return plan;
}

// Leaves the archive itself alone. Unless `dropOnly` is set, the journal ends in an open record,
// whose rollback is still to be done. If the commit fails, this raises with the journal closed.
void RewriteJournal(UndoJournal& journal, size_t run, const OutOfOrderUndo& plan, bool dropOnly) {
  assert(journal.IsOpen() && journal.scan().ok() && run < journal.scan().records.size());
  assert(plan.later.size() == plan.laterAfter.size() &&
         plan.later.size() == plan.laterPatch.size());
  const std::filesystem::path target(journal.path());
  const std::wstring& name = journal.path();
  platform::StreamedReplacement out;
  platform::ReplaceResult created;
  for (unsigned attempt = 0; attempt < platform::kTemporaryNameAttempts; ++attempt) {
    created = out.Create(
        platform::TemporaryName(target, platform::ProcessTemporaryStamp(), attempt), false);
    // Only a name already taken is worth another attempt; other errors end the loop.
    if (created || !platform::IsFileExists(created.error)) break;
  }
  if (!created) Fail(name, created);
  ReplacementSink sink(out, name);
  const JournalScan& scan = journal.scan();
  const auto header = JournalFileHeader(scan.version);
  sink.Write(header.data(), header.size());
  // The records before the run, byte for byte.
  CFile& file = const_cast<CFile&>(journal.file());
  for (size_t r = 0; r < run; ++r) {
    const JournalSlot& slot = scan.slots[r];
    file.ReadInPieces(slot.offset, slot.length,
                      [&sink](const uint8_t* piece, uint32_t size) { sink.Write(piece, size); });
  }
  for (size_t j = 0; j < plan.later.size(); ++j)
    PutRecord(sink, plan.later[j], &plan.laterAfter[j], plan.laterPatch[j]);
  // Goes last because a scan accepts an open record only as the newest.
  if (!dropOnly) PutRecord(sink, plan.takeBack, nullptr, {});
  // Windows renames nothing over a file that is open.
  journal.Close();
  if (auto r = out.Commit(target); !r) Fail(name, r);
  if (journal.OpenExisting() != UndoJournal::Opened::kOpened)
    throw CFileException(CFileException::accessDenied, 0, name);
}
