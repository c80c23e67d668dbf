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

bool LoadPayload(CFile& payload, LoadedPayload& loaded) {
  const std::wstring path = PlatformGetModuleFileName(AfxGetApp()->m_hInstance);
  if (!payload.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone)) {
    ConsolePrintf(L"Can't open patch data\n");
    return false;
  }

  const uint64_t length = payload.GetLength();
  char magic[PATCH_MAGIC_LENGTH + 1] = {};
  if (length >= PATCH_MAGIC_LENGTH) {
    payload.Seek(-static_cast<int64_t>(PATCH_MAGIC_LENGTH), CFile::end);
    payload.Read(magic, PATCH_MAGIC_LENGTH);
  }
  if (std::strcmp(magic, PATCH_MAGIC) != 0) {
    ConsolePrintf(L"Can't find patch data\n");
    return false;
  }
  if (length < kPayloadTrailerLength) {
    ConsolePrintf(L"Invalid patch data\n");
    return false;
  }

  PatchHeader& header = loaded.header;
  payload.Seek(-static_cast<int64_t>(kPayloadTrailerLength), CFile::end);
  if (payload.Read(&header, sizeof header) != sizeof header)
    throw CFileException(CFileException::endOfFile, 0, path);
  if (header.version != PATCH_VERSION) {
    ConsolePrintf(L"Unsupport patch data version\n");
    return false;
  }
  if (!TableIsValid(header, length)) {
    ConsolePrintf(L"Invalid patch data\n");
    return false;
  }

  payload.Seek(header.tableOffset, CFile::begin);
  loaded.records = platform::Allocate<PatchRecord>(header.recordCount);
  const uint32_t tableBytes = header.recordCount * static_cast<uint32_t>(sizeof(PatchRecord));
  if (tableBytes > 0 && payload.Read(loaded.records.get(), tableBytes) != tableBytes)
    throw CFileException(CFileException::endOfFile, 0, path);
  if (!RecordsAreValid(loaded.records.get(), header.recordCount, length)) {
    ConsolePrintf(L"Invalid patch data\n");
    return false;
  }
  return true;
}
