#include "app/record_application.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "app/failure_reasons.h"
#include "app/group_bases.h"
#include "archive/editions.h"
#include "archive/extent.h"
#include "archive/motion_locator.h"
#include "payload/delta_decoder.h"
#include "payload/delta_prefix_group.h"
#include "payload/record_check.h"
#include "payload/replacement_reader.h"
#include "platform/console.h"
#include "platform/file_overlay.h"
#include "platform/memory.h"
#include "platform/progress.h"

namespace {

struct Target {
  uint64_t offset = 0;
  uint32_t size = 0;
};

// Called before a record writes its data, with the part and where the
// entry it writes begins there.
using BeforeData = std::function<void(CFile& part, uint64_t entryOffset)>;

// Expands a compressed entry first, and moves one on stored bytes that
// another entry shares to a copy of its own, so that it can be written in
// place without changing anything else.
bool MakeWritable(CMIROFile_BIN_ZD3& view, uint32_t index, RecordTrace& trace) {
  if (index >= view.GetEntryCount()) return true;
  if (view.IsEntryCompressed(index)) return view.ExpandEntry(index);
  if (!trace.shared) return true;
  // Bytes past the part's end are not copied: the record finds its target
  // outside the part.
  if (!LiesWithin(view.GetEntryOffset(index), view.GetEntryStoredSize(index), view.GetLength()))
    return true;
  trace.moved = view.MoveEntry(index);
  return trace.moved;
}

// Ends the record's console line with `outcome`, and notes it.
void EndLine(RecordTrace& trace, RecordOutcome outcome) {
  trace.outcome = outcome;
  ConsolePrintf(L"%s\n", RecordOutcomeText(outcome));
}

void WriteReplacementData(const PatchRecord& record, CFile& payload, CFile& part,
                          uint64_t targetOffset, RecordTrace& trace, PatchDataDigests* digests) {
  // Replacement data passes through memory one bounded piece at a time, so
  // that a record of any length needs no more. The patch's digest takes
  // the record's part from the same reads.
  ReplacementReader::StoredBytesObserver seen;
  if (digests != nullptr)
    seen = [reading = std::make_shared<PatchDataDigests::Reading>(digests->Read(trace.number))](
               const uint8_t* bytes, uint32_t length) { reading->Take(bytes, length); };
  ReplacementReader data(payload, record, std::move(seen));
  part.Seek(static_cast<int64_t>(targetOffset), CFile::begin);
  ProgressTask progress(L"writing", record.dataLength);
  uint32_t done = 0;
  for (ReplacementPiece piece; (piece = data.Next()).length > 0; done += piece.length) {
    progress.Advance(done);
    part.Write(piece.data, piece.length);
    trace.bytesWritten += piece.length;
  }
}

void CopyReplacementData(const PatchRecord& record, CFile& payload, CMIROFile_BIN_ZD3& view,
                         uint64_t targetOffset, RecordTrace& trace, const BeforeData& before,
                         PatchDataDigests* digests) {
  if (before) before(view.file(), trace.entryOffset);
  WriteReplacementData(record, payload, view.file(), targetOffset, trace, digests);
  EndLine(trace, RecordOutcome::kDone);
}

// A delta record's result over its base, in place: the base is read ahead
// of the write by a margin, so no piece is decoded against bytes already
// written. The base check has decoded it once on these very bytes; a frame
// whose checksum fails now means the part changed under the run.
void ApplyDelta(const PatchRecord& record, CFile& payload, CMIROFile_BIN_ZD3& view,
                uint64_t targetOffset, RecordTrace& trace, const BeforeData& before) {
  CFile& part = view.file();
  if (before) before(part, trace.entryOffset);
  ProgressTask progress(L"writing", record.dataLength);
  DeltaDecoder decoder(payload, record, [&](uint64_t at, const uint8_t* data, uint32_t length) {
    progress.Advance(at);
    part.Seek(static_cast<int64_t>(targetOffset + at), CFile::begin);
    part.Write(data, length);
    trace.bytesWritten += length;
  });
  constexpr uint32_t kReadPiece = 1u << 20;
  const auto buffer =
      platform::Allocate<uint8_t>(std::max(1u, std::min(record.dataLength, kReadPiece)));
  for (uint32_t done = 0; done < record.dataLength;) {
    const uint32_t n = std::min(kReadPiece, record.dataLength - done);
    part.Seek(static_cast<int64_t>(targetOffset + done), CFile::begin);
    part.ReadExactly(buffer.get(), n);
    done += n;
    decoder.Feed(buffer.get(), n);
  }
  if (!decoder.Complete()) throw CPatchDataException(payload.GetFilePath());
  EndLine(trace, RecordOutcome::kDone);
}

// The results of the delta group against its bases being applied: the
// group decodes when its first member is reached, before any member is
// written, and each member then writes its share.
struct GroupResults {
  uint64_t blockAt = UINT64_MAX;
  platform::Array<uint8_t> results;
  DeltaGroup group;  // as its block was read to decode the results
};

void ApplyGroupMember(const PatchRecord& record, uint32_t edition, CFile& payload, PartViews& views,
                      uint64_t targetOffset, RecordTrace& trace, const BeforeData& before,
                      GroupResults& group) {
  if (group.blockAt != record.dataOffset) {
    group.blockAt = UINT64_MAX;
    group.group = DecodeGroupInPlace(payload, record, edition, views, group.results);
    group.blockAt = record.dataOffset;
  }
  // The block was read again: each member writes its share only where it
  // is one of the block's as it reads now.
  if (!GroupHoldsMember(group.group, record)) throw CPatchDataException(payload.GetFilePath());
  CFile& part = views[record.partNumber].file();
  if (before) before(part, trace.entryOffset);
  ProgressTask progress(L"writing", record.dataLength);
  const uint8_t* data = group.results.get() + DeltaPrefixGroupOffset(record);
  constexpr uint32_t kWritePiece = 1u << 20;
  part.Seek(static_cast<int64_t>(targetOffset), CFile::begin);
  for (uint32_t done = 0; done < record.dataLength;) {
    progress.Advance(done);
    const uint32_t n = std::min(kWritePiece, record.dataLength - done);
    part.Write(data + done, n);
    trace.bytesWritten += n;
    done += n;
  }
  EndLine(trace, RecordOutcome::kDone);
}

// A resize record's data as the entry's new content.
class ReplacementContent final : public EntryContent {
 public:
  ReplacementContent(const PatchRecord& record, CFile& payload, RecordTrace& trace,
                     const BeforeData& before, PatchDataDigests* digests)
      : record_(record), payload_(payload), trace_(trace), before_(before), digests_(digests) {}
  std::optional<uint32_t> WriteTo(CFile& part, uint64_t at) override {
    if (before_) before_(part, at);
    WriteReplacementData(record_, payload_, part, at, trace_, digests_);
    return record_.dataLength;
  }

 private:
  const PatchRecord& record_;
  CFile& payload_;
  RecordTrace& trace_;
  const BeforeData& before_;
  PatchDataDigests* digests_;
};

// A resize record: the entry, of whatever length and however stored, gets
// the record's data as a copy of its own behind its part.
bool ApplyResize(const PatchRecord& record, CFile& payload, CMIROFile_BIN_ZD3& view, uint32_t index,
                 RecordTrace& trace, const BeforeData& before, PatchDataDigests* digests) {
  const bool inRange = index < view.GetEntryCount();
  trace.sizeChecked = true;
  if (!inRange) {
    EndLine(trace, RecordOutcome::kLengthDiffers);
    ExplainLine(RecordOutcomeReason(trace, view));
    return false;
  }
  trace.targetFound = true;
  trace.targetOffset = view.GetEntryOffset(index);
  trace.targetSize =
      view.IsEntryCompressed(index) ? view.GetEntrySize(index) : view.GetEntryStoredSize(index);
  trace.partLength = view.GetLength();
  // An entry of the record's length, stored plain on bytes of its own, is
  // written in place: the same patch run again changes nothing more.
  if (ResizeWritesInPlace(view, index, record)) {
    trace.resized = true;
    trace.entryOffset = trace.targetOffset;
    trace.entrySize = record.dataLength;
    CopyReplacementData(record, payload, view, trace.targetOffset, trace, before, digests);
    trace.applied = true;
    return true;
  }
  ReplacementContent content(record, payload, trace, before, digests);
  if (!view.RelocateEntry(index, content)) {
    EndLine(trace, RecordOutcome::kCannotExpand);
    ExplainLine(RecordOutcomeReason(trace, view));
    return false;
  }
  trace.resized = true;
  trace.entryOffset = view.GetEntryOffset(index);
  trace.entrySize = view.GetEntryStoredSize(index);
  EndLine(trace, RecordOutcome::kDone);
  trace.applied = true;
  return true;
}

// True when the record's data was written ("Done").
bool ApplyRecord(const PatchRecord& record, uint32_t edition, CFile& payload, PartViews& views,
                 RecordTrace& trace, uint32_t ordinal, uint32_t withData, const BeforeData& before,
                 GroupResults& group, PatchDataDigests* digests) {
  const uint32_t index = TranslateEntryIndex(edition, record.partNumber, record.entryIndex);
  ConsolePrintf(L"Processing patch %s-%d: ", kPartNames[record.partNumber],
                static_cast<int>(index));
  ProgressRecord(ordinal, withData);
  CMIROFile_BIN_ZD3& view = views[record.partNumber];
  const bool inRange = index < view.GetEntryCount();
  NoteEntry(trace, view, index);
  // Its base check found the record's data there already.
  if (trace.base == BaseState::kInPlace) {
    EndLine(trace, RecordOutcome::kDone);
    return true;
  }
  if (record.type == PATCH_TYPE_DATA && ResizesEntry(record)) {
    trace.resize = true;
    return ApplyResize(record, payload, view, index, trace, before, digests);
  }
  // What the entry is once the record made it writable.
  auto noteWritable = [&] {
    if (!inRange) return;
    trace.expanded = trace.compressed;
    trace.entryOffset = view.GetEntryOffset(index);
    trace.entrySize = view.GetEntryStoredSize(index);
  };

  Target target;
  const auto refuse = [&](RecordOutcome outcome) {
    EndLine(trace, outcome);
    ExplainLine(RecordOutcomeReason(trace, view));
    return false;
  };
  switch (record.type) {
    case PATCH_TYPE_DATA:
      if (!MakeWritable(view, index, trace)) {
        return refuse(RecordOutcome::kCannotExpand);
      }
      noteWritable();
      if (inRange) {
        target.offset = view.GetEntryOffset(index);
        target.size = view.GetEntryStoredSize(index);
        trace.targetFound = true;
      }
      break;
    case PATCH_TYPE_MOTION:
      if (!MakeWritable(view, index, trace)) {
        return refuse(RecordOutcome::kCannotExpandMotion);
      }
      noteWritable();
      if (!LocateMotionBlock(view, index, target.size, target.offset)) {
        return refuse(RecordOutcome::kNoMotionRegion);
      }
      trace.targetFound = true;
      break;
    default:
      return refuse(RecordOutcome::kUnknownType);
  }

  trace.targetOffset = target.offset;
  trace.targetSize = target.size;
  trace.sizeChecked = true;
  if (target.size != record.dataLength) {
    return refuse(RecordOutcome::kLengthDiffers);
  }
  // An index that lies about the entry's place must not make us write
  // past the part's own bytes (and grow it, sparse or not).
  trace.partLength = view.GetLength();
  if (!LiesWithin(target.offset, target.size, trace.partLength)) {
    return refuse(RecordOutcome::kOutsideThePart);
  }
  if (IsDeltaPrefixGroupMember(record))
    ApplyGroupMember(record, edition, payload, views, target.offset, trace, before, group);
  else if (TagOf(record) == RecordTag::kDelta)
    ApplyDelta(record, payload, view, target.offset, trace, before);
  else
    CopyReplacementData(record, payload, view, target.offset, trace, before, digests);
  trace.applied = true;
  return true;
}

// Group commit: every part a record was aimed at (the expanded copies
// and the records' data), then the index records that name the copies,
// with one flush of the index. `raise` false: as far as it goes, errors
// dropped, and the index records stay unwritten once a part's flush
// failed, so that the index never names a copy that may not be on the disk.
// What the later records of the run on a record's entry read of it.
enum class LaterReads : uint8_t { kNothing, kHeader, kAll };

std::vector<LaterReads> LaterReadsOf(const PatchRecord* records, uint32_t recordCount,
                                     uint32_t edition) {
  std::vector<LaterReads> later(recordCount, LaterReads::kNothing);
  std::map<std::pair<uint32_t, uint32_t>, LaterReads> after;  // by (part, translated index)
  for (uint32_t i = recordCount; i-- > 0;) {
    const PatchRecord& r = records[i];
    if (r.dataLength == 0) continue;
    LaterReads& reads =
        after[{r.partNumber, TranslateEntryIndex(edition, r.partNumber, r.entryIndex)}];
    later[i] = reads;
    if (TagOf(r) == RecordTag::kDelta)
      reads = LaterReads::kAll;
    else if (r.type == PATCH_TYPE_MOTION)
      reads = std::max(reads, LaterReads::kHeader);
  }
  return later;
}

void FlushWrites(PartViews& views, const bool (&aimedAt)[kPartCount], bool raise) {
  bool partsDone = true;
  for (uint32_t p = 0; p < kPartCount; ++p) {
    try {
      if (aimedAt[p] && views[p].IsOpen()) views[p].file().Flush();
    } catch (const CException&) {
      if (raise) throw;
      partsDone = false;
    }
  }
  if (!partsDone || !views.index.IsLoaded()) return;
  try {
    views.index.CommitPending();
  } catch (const CException&) {
    if (raise) throw;
  }
}

}  // namespace

RecordTally ApplyRecords(const PatchRecord* records, uint32_t recordCount, uint32_t edition,
                         CFile& payload, PartViews& views, std::vector<RecordTrace>* trace,
                         const BaseState* states, platform::DryRun* dryRun,
                         PatchDataDigests* digests) {
  RecordTally tally;
  bool aimedAt[kPartCount] = {};
  // (part, translated index) of the entries this run expanded (false) or
  // moved (true).
  std::map<std::pair<uint32_t, uint32_t>, bool> relocated;
  uint32_t withData = 0;
  for (uint32_t i = 0; i < recordCount; ++i)
    if (records[i].dataLength != 0) ++withData;
  // A dry run of one patch holds only the written bytes that the run reads
  // back; the index records are written after the last record. A record
  // reads back its entry's expanded or moved copy (a motion record its
  // header, a delta its base, read forward with each result piece written
  // only behind the read), never its own data. A later record on the same
  // entry reads the header (motion) or all of it (a delta), or nothing.
  platform::DryRun* const dry = dryRun;
  const bool forgetting = dry != nullptr && dry->ForgettingAllowed();
  const std::vector<LaterReads> later =
      forgetting ? LaterReadsOf(records, recordCount, edition) : std::vector<LaterReads>{};
  GroupResults group;
  try {
    for (uint32_t i = 0; i < recordCount; ++i) {
      if (records[i].dataLength == 0) continue;
      // A group's members come one after the other: past them, its
      // results are let go.
      if (group.results &&
          (!IsDeltaPrefixGroupMember(records[i]) || records[i].dataOffset != group.blockAt)) {
        group.results.reset();
        group.blockAt = UINT64_MAX;
      }
      ++tally.processed;
      aimedAt[records[i].partNumber] = true;
      RecordTrace met;
      met.number = i;
      met.record = records[i];
      if (states != nullptr) met.base = states[i];
      // Unless a later delta reads it all, what the record writes goes as it
      // is written but for what a later record reads; what it wrote before
      // its data (a copy) goes once the record is done.
      const bool bounded = forgetting && later[i] != LaterReads::kAll;
      const uint32_t kept = bounded && later[i] == LaterReads::kHeader ? kMotionHeaderBytesRead : 0;
      const bool plainData =
          records[i].type == PATCH_TYPE_DATA && TagOf(records[i]) != RecordTag::kDelta;
      if (bounded) dry->NoteWrites(plainData && kept == 0);
      BeforeData beforeData;
      if (bounded)
        beforeData = [&](CFile& part, uint64_t entryOffset) {
          dry->ForgetAllBut(part.Identity(), entryOffset, entryOffset + kept);
        };
      const bool applied = ApplyRecord(records[i], edition, payload, views, met, tally.processed,
                                       withData, beforeData, group, digests);
      if (bounded) {
        CMIROFile_BIN_ZD3& view = views[records[i].partNumber];
        if (kept != 0 && met.index < view.GetEntryCount() && view.IsOpen()) {
          const uint64_t at = view.GetEntryOffset(met.index);
          dry->ForgetAllBut(view.file().Identity(), at, at + kept);
        }
        dry->EndNoting(true);
      }
      if (!applied) ++tally.failed;
      const std::pair<uint32_t, uint32_t> entry{met.record.partNumber, met.index};
      const auto earlier = relocated.find(entry);
      const bool before = earlier != relocated.end();
      met.entry = DecideEntryState(met, before && !earlier->second, before && earlier->second);
      if (met.expanded || met.moved || met.resized)
        relocated.emplace(entry, met.moved || met.resized);
      if (trace != nullptr) trace->push_back(met);
    }
  } catch (...) {
    if (forgetting) dry->EndNoting(false);
    // What was reported "Done" before the failure should survive a power
    // cut too; the failure itself is what gets reported.
    FlushWrites(views, aimedAt, false);
    throw;
  }
  // The records' writes and the rewritten index reach the disk before the
  // run reports its end.
  FlushWrites(views, aimedAt, true);
  return tally;
}

bool ResizeWritesInPlace(CMIROFile_BIN_ZD3& view, uint32_t index, const PatchRecord& record) {
  return index < view.GetEntryCount() && !view.IsEntryCompressed(index) &&
         !view.SharesStoredBytes(index) && view.GetEntryStoredSize(index) == record.dataLength &&
         LiesWithin(view.GetEntryOffset(index), record.dataLength, view.GetLength());
}
