/*
 * Reads a patch payload from the tail of an open file and checks it before handing it on.
 * LoadPayload sets the order: open, then ReadPayload for magic, header and table, then
 * CheckPayload for the checksums. Bounds are tested before the checksums because the checks seek
 * and read by the offsets in the records. Unacceptable content comes back as a status or false,
 * while a header, table or data read that falls short throws CFileException.
 */
#include "app/payload_loader.h"

#include <algorithm>
#include <cstring>

#include "app/crc32.h"
#include "app/editions.h"
#include "app/record_check.h"
#include "platform/app.h"
#include "platform/console.h"

bool TableIsValid(const PatchHeader& header, uint64_t fileLength) {
  // 2^27 records of 32 bytes make 2^32 bytes, one more than 32 bits hold; one record fewer still
  // fits.
  if (header.recordCount >= kMaxRecordCount) return false;
  if (header.recordCount == 0) return true;
  // Summed in 64 bits so that a large offset cannot wrap. In a file of 1000 bytes the table must
  // end by 976: 30 records at offset 16 just fit. The subtraction needs a file no shorter than the
  // trailer, which ReadPayload tests first.
  const uint64_t tableEnd =
      uint64_t{header.tableOffset} + uint64_t{header.recordCount} * sizeof(PatchRecord);
  return tableEnd <= fileLength - kPayloadTrailerLength;
}

bool RecordsAreValid(const PatchRecord* records, uint32_t count, uint64_t fileLength) {
  for (uint32_t i = 0; i < count; ++i) {
    const PatchRecord& r = records[i];
    // Metadata records have length 0 here as well; ReadMetadata tests their range.
    if (r.dataLength == 0) continue;
    if (r.partNumber >= kPartCount) return false;
    // In 32 bits, 0xFFFFFFF0 + 0x20 would wrap to 0x10 and pass.
    if (uint64_t{r.dataOffset} + r.dataLength > fileLength) return false;
  }
  return true;
}

PayloadStatus ReadPayload(CFile& file, LoadedPayload& loaded) {
  const uint64_t length = file.GetLength();
  // The extra zero byte ends the string for strcmp; a file shorter than the magic leaves it empty
  // and so counts as having none.
  char magic[PATCH_MAGIC_LENGTH + 1] = {};
  if (length >= PATCH_MAGIC_LENGTH) {
    file.Seek(-static_cast<int64_t>(PATCH_MAGIC_LENGTH), CFile::end);
    file.Read(magic, PATCH_MAGIC_LENGTH);
  }
  if (std::strcmp(magic, PATCH_MAGIC) != 0) return PayloadStatus::kNoMagic;
  // A file of 8 to 23 bytes can end in the magic and still have no room for the header.
  if (length < kPayloadTrailerLength) return PayloadStatus::kInvalidTable;

  PatchHeader& header = loaded.header;
  file.Seek(-static_cast<int64_t>(kPayloadTrailerLength), CFile::end);
  if (file.Read(&header, sizeof header) != sizeof header)
    throw CFileException(CFileException::endOfFile, 0, file.GetFilePath());
  if (header.version != PATCH_VERSION) return PayloadStatus::kBadVersion;
  if (!TableIsValid(header, length)) return PayloadStatus::kInvalidTable;

  file.Seek(header.tableOffset, CFile::begin);
  loaded.records = platform::Allocate<PatchRecord>(header.recordCount);
  // Cannot overflow, since TableIsValid has bounded the count.
  const uint32_t tableBytes = header.recordCount * static_cast<uint32_t>(sizeof(PatchRecord));
  if (tableBytes > 0 && file.Read(loaded.records.get(), tableBytes) != tableBytes)
    throw CFileException(CFileException::endOfFile, 0, file.GetFilePath());
  if (!RecordsAreValid(loaded.records.get(), header.recordCount, length))
    return PayloadStatus::kInvalidRecords;
  return PayloadStatus::kValid;
}

namespace {

// The piece in which bytes are read for a check: the run's memory does not
// grow with the payload.
constexpr uint32_t kCheckChunk = 256 * 1024;

// Continues `crc` over the bytes at `at`, so a caller that passes FieldsCheck gets one value over
// fields and data. `buffer` must hold kCheckChunk bytes; 600 KiB are read as 256, 256 and 88.
uint32_t CheckOfBytes(CFile& file, uint32_t crc, uint64_t at, uint32_t length, uint8_t* buffer) {
  if (length == 0) return crc;
  file.Seek(static_cast<int64_t>(at), CFile::begin);
  while (length > 0) {
    const uint32_t piece = std::min(length, kCheckChunk);
    if (file.Read(buffer, piece) != piece)
      throw CFileException(CFileException::endOfFile, 0, file.GetFilePath());
    crc = Crc32(crc, buffer, piece);
    length -= piece;
  }
  return crc;
}

// Whether the metadata record `r` checks out and decodes, into `metadata`.
bool ReadMetadata(CFile& file, const PatchRecord& r, uint64_t fileLength, uint8_t* buffer,
                  PatchMetadata& metadata) {
  const uint32_t length = StoredMetadataLength(r);
  if (r.dataLength != 0 || length > kMaxMetadataLength ||
      uint64_t{r.dataOffset} + length > fileLength)
    return false;
  if (CheckOfBytes(file, FieldsCheck(r), r.dataOffset, length, buffer) != StoredCheck(r))
    return false;
  // The buffer still holds the metadata: it is shorter than one piece.
  const auto decoded = DecodeMetadata({reinterpret_cast<const char*>(buffer), length});
  if (!decoded) return false;
  metadata = *decoded;
  return true;
}

}  // namespace

// One tagged record anywhere makes the checks binding for the whole table, so an untagged one then
// fails. With no tag at all, the result returns early with `checked` false. The first bad record
// ends the pass.
PayloadCheck CheckPayload(CFile& file, const PatchRecord* records, uint32_t count,
                          bool metadataOnly) {
  PayloadCheck result;
  for (uint32_t i = 0; i < count && !result.checked; ++i)
    result.checked = TagOf(records[i]) != RecordTag::kNone;
  if (!result.checked) return result;

  const uint64_t fileLength = file.GetLength();
  const auto buffer = platform::Allocate<uint8_t>(kCheckChunk);
  bool haveMetadata = false;
  for (uint32_t i = 0; i < count; ++i) {
    const PatchRecord& r = records[i];
    bool good = false;
    switch (TagOf(r)) {
      case RecordTag::kNone:
        // A damaged tag, or a record slipped into a checked table.
        break;
      case RecordTag::kChecked:
        // `metadataOnly` skips reading the replacement data; tags and metadata are still checked.
        good = metadataOnly ||
               CheckOfBytes(file, FieldsCheck(r), r.dataOffset, r.dataLength, buffer.get()) ==
                   StoredCheck(r);
        break;
      case RecordTag::kMetadata:
        // A second metadata record fails before it can overwrite the first.
        good = !haveMetadata && ReadMetadata(file, r, fileLength, buffer.get(), result.metadata);
        haveMetadata = true;
        break;
    }
    if (!good) {
      result.intact = false;
      result.badRecord = i;
      // Drops metadata accepted before a later record failed.
      result.metadata = {};
      return result;
    }
  }
  return result;
}

bool OpenPayloadFile(CFile& payload, const std::wstring& path) {
  return path.empty() ? PlatformOpenModuleFile(AfxGetApp()->m_hInstance, payload)
                      : payload.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone);
}

bool LoadPayload(CFile& payload, LoadedPayload& loaded, const std::wstring& path) {
  if (!OpenPayloadFile(payload, path)) {
    ConsolePrintf(L"Can't open patch data\n");
    return false;
  }
  switch (ReadPayload(payload, loaded)) {
    case PayloadStatus::kValid: {
      // Not const, so that the metadata can be moved out of it.
      PayloadCheck check = CheckPayload(payload, loaded.records.get(), loaded.header.recordCount);
      if (check.intact) {
        loaded.metadata = std::move(check.metadata);
        return true;
      }
      ConsolePrintf(L"Invalid patch data\n");
      return false;
    }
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
  // Reached only by a value outside the enumerators above.
  return false;
}
