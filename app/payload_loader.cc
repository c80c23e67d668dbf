#include "app/payload_loader.h"

#include <cstring>

#include "app/editions.h"
#include "platform/app.h"
#include "platform/console.h"

bool TableIsValid(const PatchHeader& header, uint64_t fileLength) {
  if (header.recordCount >= kMaxRecordCount) return false;
  if (header.recordCount == 0) return true;
  const uint64_t tableEnd =
      uint64_t{header.tableOffset} + uint64_t{header.recordCount} * sizeof(PatchRecord);
  return tableEnd <= fileLength - kPayloadTrailerLength;
}

bool RecordsAreValid(const PatchRecord* records, uint32_t count, uint64_t fileLength) {
  for (uint32_t i = 0; i < count; ++i) {
    const PatchRecord& r = records[i];
    if (r.dataLength == 0) continue;
    if (r.partNumber >= kPartCount) return false;
    if (uint64_t{r.dataOffset} + r.dataLength > fileLength) return false;
  }
  return true;
}

PayloadStatus ReadPayload(CFile& file, LoadedPayload& loaded) {
  const uint64_t length = file.GetLength();
  char magic[PATCH_MAGIC_LENGTH + 1] = {};
  if (length >= PATCH_MAGIC_LENGTH) {
    file.Seek(-static_cast<int64_t>(PATCH_MAGIC_LENGTH), CFile::end);
    file.Read(magic, PATCH_MAGIC_LENGTH);
  }
  if (std::strcmp(magic, PATCH_MAGIC) != 0) return PayloadStatus::kNoMagic;
  if (length < kPayloadTrailerLength) return PayloadStatus::kInvalidTable;

  PatchHeader& header = loaded.header;
  file.Seek(-static_cast<int64_t>(kPayloadTrailerLength), CFile::end);
  if (file.Read(&header, sizeof header) != sizeof header)
    throw CFileException(CFileException::endOfFile, 0, file.GetFilePath());
  if (header.version != PATCH_VERSION) return PayloadStatus::kBadVersion;
  if (!TableIsValid(header, length)) return PayloadStatus::kInvalidTable;

  file.Seek(header.tableOffset, CFile::begin);
  loaded.records = platform::Allocate<PatchRecord>(header.recordCount);
  const uint32_t tableBytes = header.recordCount * static_cast<uint32_t>(sizeof(PatchRecord));
  if (tableBytes > 0 && file.Read(loaded.records.get(), tableBytes) != tableBytes)
    throw CFileException(CFileException::endOfFile, 0, file.GetFilePath());
  if (!RecordsAreValid(loaded.records.get(), header.recordCount, length))
    return PayloadStatus::kInvalidRecords;
  return PayloadStatus::kValid;
}

bool LoadPayload(CFile& payload, LoadedPayload& loaded) {
  if (!PlatformOpenModuleFile(AfxGetApp()->m_hInstance, payload)) {
    ConsolePrintf(L"Can't open patch data\n");
    return false;
  }
  switch (ReadPayload(payload, loaded)) {
    case PayloadStatus::kValid:
      return true;
    case PayloadStatus::kNoMagic:
      ConsolePrintf(L"Can't find patch data\n");
      return false;
    case PayloadStatus::kBadVersion:
      ConsolePrintf(L"Unsupport patch data version\n");
      return false;
    case PayloadStatus::kInvalidTable:
    case PayloadStatus::kInvalidRecords:
      ConsolePrintf(L"Invalid patch data\n");
      return false;
  }
  return false;
}
