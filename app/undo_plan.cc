#include "app/undo_plan.h"

#include <algorithm>

#include "app/editions.h"
#include "archive/undo_journal.h"

namespace {

constexpr uint32_t kChunk = 1 << 20;


}  // namespace

std::vector<PlannedRange> PlanUndoRanges(PartViews& views, const PatchRecord* records,
                                         uint32_t recordCount, uint32_t edition) {
  std::vector<PlannedRange> ranges;
  for (uint32_t r = 0; r < recordCount; ++r) {
    const PatchRecord& record = records[r];
    if (record.dataLength == 0 || record.partNumber >= kPartCount) continue;
    if (record.type != PATCH_TYPE_DATA && record.type != PATCH_TYPE_MOTION) continue;
    CMIROFile_BIN_ZD3& view = views[record.partNumber];
    const uint32_t index = TranslateEntryIndex(edition, record.partNumber, record.entryIndex);
    if (index >= view.m_nEntryCount) continue;  // no target: nothing is written
    if (view.IsEntryCompressed(index)) {
      ranges.push_back({kIndexFileNumber, (uint64_t{view.m_nFirstEntry} + index) * sizeof(IndexEntry),
                        sizeof(IndexEntry)});
    } else {
      ranges.push_back({record.partNumber, view.GetEntryOffset(index), view.GetEntryStoredSize(index)});
    }
  }
  return ranges;
}

UndoRecord PointUndoRecord(const std::vector<PlannedRange>& planned, const ArchiveFileSet& files) {
  UndoRecord record;
  for (unsigned f = 0; f < kArchiveFileCount; ++f) record.lengths[f] = files[f]->GetLength();

  // Clip to the files, then merge overlaps: each byte is saved once.
  std::vector<PlannedRange> ranges;
  for (PlannedRange range : planned) {
    const uint64_t length = record.lengths[range.file];
    if (range.offset >= length || range.length == 0) continue;
    range.length = std::min(range.length, length - range.offset);
    ranges.push_back(range);
  }
  std::sort(ranges.begin(), ranges.end(), [](const PlannedRange& a, const PlannedRange& b) {
    return a.file != b.file ? a.file < b.file : a.offset < b.offset;
  });
  std::vector<PlannedRange> merged;
  for (const PlannedRange& range : ranges) {
    if (!merged.empty() && merged.back().file == range.file &&
        range.offset <= merged.back().offset + merged.back().length - 1) {
      PlannedRange& last = merged.back();
      last.length = std::max(last.offset + last.length, range.offset + range.length) - last.offset;
    } else {
      merged.push_back(range);
    }
  }

  for (const PlannedRange& range : merged) {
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

UndoRecord CaptureUndoRecord(const std::vector<PlannedRange>& planned, const ArchiveFileSet& files) {
  UndoRecord record = PointUndoRecord(planned, files);
  LoadSavedBytes(record);
  return record;
}

Sha256Digest PatchDigest(CFile& payload, const PatchHeader& header, const PatchRecord* records) {
  Sha256 h;
  h.Update(&header, sizeof header);
  h.Update(records, size_t{header.recordCount} * sizeof(PatchRecord));
  std::vector<uint8_t> buffer;
  for (uint32_t r = 0; r < header.recordCount; ++r) {
    const PatchRecord& record = records[r];
    for (uint64_t done = 0; done < record.dataLength;) {
      const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(record.dataLength - done, kChunk));
      buffer.resize(piece);
      ReadExactly(payload, uint64_t{record.dataOffset} + done, buffer.data(), piece);
      h.Update(buffer.data(), piece);
      done += piece;
    }
  }
  return h.Finish();
}
