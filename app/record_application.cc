#include "app/record_application.h"

#include "app/editions.h"
#include "archive/extent.h"
#include "archive/motion_locator.h"
#include "platform/console.h"
#include "platform/memory.h"

namespace {

struct Target {
  uint64_t offset = 0;
  uint32_t size = 0;
};

// Expands a compressed entry first, so that it can be written in place.
bool MakeWritable(CMIROFile_BIN_ZD3& view, uint32_t index) {
  if (index < view.m_nEntryCount && view.IsEntryCompressed(index)) return view.ExpandEntry(index);
  return true;
}

void CopyReplacementData(const PatchRecord& record, CFile& payload, CMIROFile_BIN_ZD3& view,
                         uint64_t targetOffset) {
  payload.Seek(record.dataOffset, CFile::begin);
  view.Seek(static_cast<int64_t>(targetOffset), CFile::begin);
  ByteBuffer data = platform::Allocate<uint8_t>(record.dataLength);
  if (payload.Read(data.get(), record.dataLength) != record.dataLength)
    throw CFileException(CFileException::endOfFile, 0, payload.GetFilePath());
  view.Write(data.get(), record.dataLength);
  ConsolePrintf(L"Done\n");
}

// True when the record's data was written ("Done").
bool ApplyRecord(const PatchRecord& record, uint32_t edition, CFile& payload,
                 PartViews& views) {
  const uint32_t index = TranslateEntryIndex(edition, record.partNumber, record.entryIndex);
  ConsolePrintf(L"Processing patch %s-%d: ", kPartNames[record.partNumber],
                static_cast<int>(index));
  CMIROFile_BIN_ZD3& view = views[record.partNumber];
  const bool inRange = index < view.m_nEntryCount;

  Target target;
  switch (record.type) {
    case PATCH_TYPE_DATA:
      if (!MakeWritable(view, index)) {
        ConsolePrintf(L"\tCan't expand data\n");
        return false;
      }
      if (inRange) {
        target.offset = view.GetEntryOffset(index);
        target.size = view.GetEntryStoredSize(index);
      }
      break;
    case PATCH_TYPE_MOTION:
      if (!MakeWritable(view, index)) {
        ConsolePrintf(L"\tCan't expand motion data\n");
        return false;
      }
      if (!LocateMotionBlock(view, index, target.size, target.offset)) {
        ConsolePrintf(L"\tCan't locate motion data\n");
        return false;
      }
      break;
    default:
      ConsolePrintf(L"Unsupport data type\n");
      return false;
  }

  if (target.size != record.dataLength) {
    ConsolePrintf(L"Unmatch data length\n");
    return false;
  }
  // An index that lies about the entry's place must not make us write
  // past the part's own bytes (and grow it, sparse or not).
  if (!LiesWithin(target.offset, target.size, view.GetLength())) {
    ConsolePrintf(L"\tCan't locate data\n");
    return false;
  }
  CopyReplacementData(record, payload, view, target.offset);
  return true;
}

}  // namespace

RecordTally ApplyRecords(const PatchRecord* records, uint32_t recordCount, uint32_t edition,
                         CFile& payload, PartViews& views) {
  RecordTally tally;
  for (uint32_t i = 0; i < recordCount; ++i) {
    if (records[i].dataLength == 0) continue;
    ++tally.processed;
    if (!ApplyRecord(records[i], edition, payload, views)) ++tally.failed;
  }
  return tally;
}
