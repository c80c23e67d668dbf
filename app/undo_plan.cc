/*
 * Works out which bytes a patch run may overwrite, builds the undo record that saves them, and
 * computes the digest that identifies the patch. PlanUndoRanges lists the ranges and
 * PointUndoRecord clips and reduces them to saved ranges that still point into the open files.
 * LoadSavedBytes or TakeIndexRecordsFrom then replaces those pointers with bytes. The saved bytes
 * must be read before the run writes, or they would no longer be the old ones.
 */
#include "app/undo_plan.h"

#include <algorithm>
#include <cstring>

#include "app/record_application.h"
#include "app/written_targets.h"
#include "hash/file_range_hash.h"
#include "payload/record_check.h"

std::vector<ArchiveRange> PlanUndoRanges(PartViews& views, const PatchRecord* records,
                                         uint32_t recordCount, uint32_t edition,
                                         const BaseState* states) {
  std::vector<ArchiveRange> ranges;
  ForEachWrittenTarget(
      views, records, recordCount, edition, states,
      [&ranges](const PatchRecord& record, CMIROFile_BIN_ZD3& view, uint32_t index) {
        const bool resize = record.type == PATCH_TYPE_DATA && ResizesEntry(record);
        // In these cases the write goes elsewhere and the index record is redirected, so that
        // record is what needs saving. Otherwise the entry is overwritten where it lies.
        if (view.IsEntryCompressed(index) || view.SharesStoredBytes(index) ||
            (resize && !ResizeWritesInPlace(view, index, record))) {
          // The index is shared by the parts, so the part's first entry is added: first entry 100
          // and index 5 give record 105. The sum is widened to 64 bits before it is multiplied.
          ranges.push_back({kIndexFileNumber,
                            (uint64_t{view.GetFirstEntry()} + index) * sizeof(IndexEntry),
                            sizeof(IndexEntry)});
        } else {
          ranges.push_back(
              {record.partNumber, view.GetEntryOffset(index), view.GetEntryStoredSize(index)});
        }
      });
  return ranges;
}

bool MayRewriteIndexRecord(PartViews& views, const PatchRecord* records, uint32_t recordCount,
                           uint32_t edition, const BaseState* states) {
  const std::vector<ArchiveRange> planned =
      PlanUndoRanges(views, records, recordCount, edition, states);
  // Derived from the plan itself, so the answer cannot disagree with what gets saved.
  return std::any_of(planned.begin(), planned.end(),
                     [](const ArchiveRange& r) { return r.file == kIndexFileNumber; });
}

UndoRecord PointUndoRecord(const std::vector<ArchiveRange>& planned, const ArchiveFileSet& files) {
  UndoRecord record;
  for (unsigned f = 0; f < kArchiveFileCount; ++f) record.lengths[f] = files[f]->GetLength();

  // Clip to the files, then leave out ranges inside another: each saved
  // range stays one whole entry (or index record), as a rollback proves.
  // Entries that overlap in part are saved each.
  std::vector<ArchiveRange> ranges;
  for (ArchiveRange range : planned) {
    const uint64_t length = record.lengths[range.file];
    // Dropping offsets at or past the end also keeps the subtraction below from wrapping. In a
    // file of 1000 bytes, a range of 200 at 900 is cut to 100.
    if (range.offset >= length || range.length == 0) continue;
    range.length = std::min(range.length, length - range.offset);
    ranges.push_back(range);
  }
  // At equal offsets the longer range comes first, so that a shorter one inside it is met later
  // and left out.
  std::sort(ranges.begin(), ranges.end(), [](const ArchiveRange& a, const ArchiveRange& b) {
    if (a.file != b.file) return a.file < b.file;
    return a.offset != b.offset ? a.offset < b.offset : a.length > b.length;
  });
  std::vector<ArchiveRange> merged;
  for (const ArchiveRange& range : ranges) {
    // Comparing with the last kept range is enough, since it reaches furthest in its file so far.
    // After 0-100, the range 20-50 is dropped, while 80-120 is kept whole. Duplicates go too.
    if (!merged.empty() && merged.back().file == range.file &&
        range.offset + range.length <= merged.back().offset + merged.back().length)
      continue;
    merged.push_back(range);
  }

  for (const ArchiveRange& range : merged) {
    SavedRange saved;
    saved.file = range.file;
    saved.offset = range.offset;
    saved.in = files[range.file];
    saved.at = range.offset;
    saved.length = range.length;
    record.ranges.push_back(std::move(saved));
  }
  return record;
}

void TakeIndexRecordsFrom(const ArchiveIndex& index, UndoRecord& record) {
  constexpr uint64_t kRecord = sizeof(IndexEntry);
  for (SavedRange& range : record.ranges) {
    // A range that is not made of whole index records, lies past the index's end or already holds
    // its bytes is skipped and stays as it is. So is everything when the index has pending
    // changes, as its records may then differ from the file.
    if (range.in == nullptr || range.file != kIndexFileNumber || range.at != range.offset ||
        range.at % kRecord != 0 || range.length % kRecord != 0 ||
        (range.at + range.length) / kRecord > index.RecordCount() || index.HasPending())
      continue;
    range.bytes.resize(static_cast<size_t>(range.length));
    for (uint64_t at = 0; at < range.length; at += kRecord)
      std::memcpy(range.bytes.data() + at,
                  &index.Record(static_cast<uint32_t>((range.at + at) / kRecord)), kRecord);
    // Cleared after the copy: a null `in` marks a range that holds its own bytes.
    range.in = nullptr;
  }
}

UndoRecord CaptureUndoRecord(const std::vector<ArchiveRange>& planned,
                             const ArchiveFileSet& files) {
  UndoRecord record = PointUndoRecord(planned, files);
  LoadSavedBytes(record);
  return record;
}

PatchDigestKind JournalPatchDigestKind(uint32_t version) {
  return {JournalHashAlgorithm(version),
          PatchDigestAtEnd(version) ? PatchDigestForm::kByRecord : PatchDigestForm::kWhole};
}

JournalDigest PatchDigest(uint32_t version, CFile& payload, const PatchHeader& header,
                          const PatchRecord* records) {
  if (PatchDigestAtEnd(version))
    return PatchDataDigests(JournalHashAlgorithm(version), header, records).Finish(payload);
  // Header, table and data are hashed in this order, with the data in table order; another order
  // would give a digest that matches no earlier record.
  JournalHash h(version);
  h.Update(&header, sizeof header);
  h.Update(records, size_t{header.recordCount} * sizeof(PatchRecord));
  for (uint32_t r = 0; r < header.recordCount; ++r)
    HashFileRange(h, payload, records[r].dataOffset, StoredDataLength(records[r]));
  return h.Finish();
}
