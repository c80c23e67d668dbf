#include "payload/record_check.h"

#include <cstring>

#include "hash/crc32.h"
#include "payload/delta_group.h"

namespace {

// Offsets into reserved. The word at 8 holds a second copy of the tag in a checked record, and a
// byte length in a compressed, metadata or base-check record.
constexpr size_t kTagAt = 0, kCheckAt = 4, kExtraAt = 8;

bool HasTag(const PatchRecord& r, size_t at, const uint8_t (&tag)[4]) {
  return std::memcmp(r.reserved + at, tag, 4) == 0;
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

RecordTag TagOf(const PatchRecord& r) {
  if (HasTag(r, kTagAt, kCheckedRecordTag) || HasTag(r, kExtraAt, kCheckedRecordTag) ||
      HasTag(r, kTagAt, kResizeRecordTag) || HasTag(r, kExtraAt, kResizeRecordTag))
    return RecordTag::kChecked;
  if (HasTag(r, kTagAt, kMetadataRecordTag)) return RecordTag::kMetadata;
  if (HasTag(r, kTagAt, kBaseCheckRecordTag)) return RecordTag::kBaseChecks;
  if (HasTag(r, kTagAt, kCompressedRecordTag) || HasTag(r, kTagAt, kCompressedResizeRecordTag))
    return RecordTag::kCompressed;
  if (HasTag(r, kTagAt, kDeltaRecordTag) || IsDeltaGroupMember(r)) return RecordTag::kDelta;
  if (HasTag(r, kTagAt, kDeltaGroupTag) || HasTag(r, kTagAt, kDeltaPrefixGroupTag))
    return RecordTag::kDeltaGroup;
  return RecordTag::kNone;
}

bool ResizesEntry(const PatchRecord& r) {
  return HasTag(r, kTagAt, kResizeRecordTag) || HasTag(r, kExtraAt, kResizeRecordTag) ||
         HasTag(r, kTagAt, kCompressedResizeRecordTag);
}

uint32_t StoredCheck(const PatchRecord& r) { return GetLe32(r.reserved + kCheckAt); }
uint32_t StoredMetadataLength(const PatchRecord& r) { return GetLe32(r.reserved + kExtraAt); }

uint32_t StoredDataLength(const PatchRecord& r) {
  const RecordTag tag = TagOf(r);
  // A delta group's block is its data, for the patch's digest too.
  return tag == RecordTag::kCompressed || tag == RecordTag::kDelta || tag == RecordTag::kDeltaGroup
             ? GetLe32(r.reserved + kExtraAt)
             : r.dataLength;
}

// Lays out 28 bytes: the five fields at 0 to 19, the tag at 20, the word from offset 8 at 24. The
// stored check is left out, since writing it would change the value it has to match.
uint32_t FieldsCheck(const PatchRecord& r) {
  // Little-endian whatever the host, as the record is stored.
  uint8_t bytes[28];
  const uint32_t fields[] = {r.partNumber, r.entryIndex, r.type, r.dataOffset, r.dataLength};
  for (size_t i = 0; i < 5; ++i) PutLe32(bytes + 4 * i, fields[i]);
  std::memcpy(bytes + 20, r.reserved + kTagAt, 4);
  std::memcpy(bytes + 24, r.reserved + kExtraAt, 4);
  return Crc32(0, bytes, sizeof bytes);
}

void SealCheckedRecord(PatchRecord& r, const uint8_t* data, size_t length, bool resize) {
  const uint8_t(&tag)[4] = resize ? kResizeRecordTag : kCheckedRecordTag;
  std::memcpy(r.reserved + kTagAt, tag, 4);
  std::memcpy(r.reserved + kExtraAt, tag, 4);
  PutLe32(r.reserved + kCheckAt, Crc32(FieldsCheck(r), data, length));
}

void SealCompressedRecord(PatchRecord& r, const uint8_t* stored, size_t length, bool resize) {
  std::memcpy(r.reserved + kTagAt, resize ? kCompressedResizeRecordTag : kCompressedRecordTag, 4);
  PutLe32(r.reserved + kExtraAt, static_cast<uint32_t>(length));
  PutLe32(r.reserved + kCheckAt, Crc32(FieldsCheck(r), stored, length));
}

void SealDeltaRecord(PatchRecord& r, const uint8_t* stored, size_t length) {
  std::memcpy(r.reserved + kTagAt, kDeltaRecordTag, 4);
  PutLe32(r.reserved + kExtraAt, static_cast<uint32_t>(length));
  PutLe32(r.reserved + kCheckAt, Crc32(FieldsCheck(r), stored, length));
}

uint32_t StartSeal(PatchRecord& r, SealForm form, bool resize, uint32_t length) {
  if (form == SealForm::kChecked) {
    const uint8_t(&tag)[4] = resize ? kResizeRecordTag : kCheckedRecordTag;
    std::memcpy(r.reserved + kTagAt, tag, 4);
    std::memcpy(r.reserved + kExtraAt, tag, 4);
  } else {
    const uint8_t(&tag)[4] = form == SealForm::kDelta ? kDeltaRecordTag
                             : resize                 ? kCompressedResizeRecordTag
                                                      : kCompressedRecordTag;
    std::memcpy(r.reserved + kTagAt, tag, 4);
    PutLe32(r.reserved + kExtraAt, length);
  }
  return FieldsCheck(r);
}

void FinishSeal(PatchRecord& r, uint32_t check) { PutLe32(r.reserved + kCheckAt, check); }

// Ties the record to its header: the edition, table offset and record count must be final before
// sealing, or the check will not match.
uint32_t MetadataFieldsCheck(const PatchRecord& r, const PatchHeader& header) {
  // The header's version is not covered: another version is refused anyway.
  uint8_t bytes[12];
  PutLe32(bytes, header.edition);
  PutLe32(bytes + 4, header.tableOffset);
  PutLe32(bytes + 8, header.recordCount);
  return Crc32(FieldsCheck(r), bytes, sizeof bytes);
}

void SealMetadataRecord(PatchRecord& r, uint32_t offset, std::string_view metadata,
                        const PatchHeader& header) {
  r = PatchRecord{};
  r.dataOffset = offset;
  std::memcpy(r.reserved + kTagAt, kMetadataRecordTag, 4);
  PutLe32(r.reserved + kExtraAt, static_cast<uint32_t>(metadata.size()));
  PutLe32(r.reserved + kCheckAt,
          Crc32(MetadataFieldsCheck(r, header), reinterpret_cast<const uint8_t*>(metadata.data()),
                metadata.size()));
}

// Entries keep the order of `checks`; DecodeBaseChecks refuses a block whose record numbers do not
// rise.
std::vector<uint8_t> EncodeBaseChecks(const std::vector<BaseCheck>& checks) {
  std::vector<uint8_t> block(checks.size() * kBaseCheckEntryLength);
  uint8_t* at = block.data();
  for (const BaseCheck& c : checks) {
    PutLe32(at, c.record);
    std::memcpy(at + 4, c.base.data(), 32);
    std::memcpy(at + 36, c.applied.data(), 32);
    at += kBaseCheckEntryLength;
  }
  return block;
}

bool DecodeBaseChecks(const uint8_t* block, size_t length, const PatchRecord* records,
                      uint32_t recordCount, std::vector<BaseCheck>& checks) {
  checks.clear();
  if (length % kBaseCheckEntryLength != 0 || length / kBaseCheckEntryLength > recordCount)
    return false;
  checks.resize(length / kBaseCheckEntryLength);
  for (size_t k = 0; k < checks.size(); ++k) {
    const uint8_t* at = block + k * kBaseCheckEntryLength;
    BaseCheck& c = checks[k];
    c.record = GetLe32(at);
    std::memcpy(c.base.data(), at + 4, 32);
    std::memcpy(c.applied.data(), at + 36, 32);
    if (c.record >= recordCount || (k > 0 && c.record <= checks[k - 1].record)) return false;
    const PatchRecord& r = records[c.record];
    const RecordTag tag = TagOf(r);
    if ((tag != RecordTag::kChecked && tag != RecordTag::kCompressed && tag != RecordTag::kDelta) ||
        r.dataLength == 0 || (r.type != PATCH_TYPE_DATA && r.type != PATCH_TYPE_MOTION))
      return false;
  }
  // A delta cannot be applied without knowing its base is there.
  size_t named = 0;
  for (uint32_t i = 0; i < recordCount; ++i) {
    if (TagOf(records[i]) != RecordTag::kDelta) continue;
    while (named < checks.size() && checks[named].record < i) ++named;
    if (named == checks.size() || checks[named].record != i) return false;
  }
  return true;
}

void SealBaseCheckRecord(PatchRecord& r, uint32_t offset, const std::vector<uint8_t>& block) {
  r = PatchRecord{};
  r.dataOffset = offset;
  std::memcpy(r.reserved + kTagAt, kBaseCheckRecordTag, 4);
  PutLe32(r.reserved + kExtraAt, static_cast<uint32_t>(block.size()));
  PutLe32(r.reserved + kCheckAt, Crc32(FieldsCheck(r), block.data(), block.size()));
}

void SealDeltaGroupRecord(PatchRecord& r, uint32_t offset, const uint8_t* block, size_t length,
                          bool againstBases) {
  r = PatchRecord{};
  r.dataOffset = offset;
  std::memcpy(r.reserved + kTagAt, againstBases ? kDeltaPrefixGroupTag : kDeltaGroupTag, 4);
  PutLe32(r.reserved + kExtraAt, static_cast<uint32_t>(length));
  PutLe32(r.reserved + kCheckAt, Crc32(FieldsCheck(r), block, length));
}
