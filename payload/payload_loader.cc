#include "payload/payload_loader.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "archive/archive_files.h"
#include "hash/crc32.h"
#include "hash/hasher.h"
#include "payload/base_check_facts.h"
#include "payload/delta_decoder.h"
#include "payload/delta_group.h"
#include "payload/patch_digest.h"
#include "payload/record_check.h"
#include "payload/replacement_reader.h"
#include "platform/progress.h"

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
    if (uint64_t{r.dataOffset} + StoredDataLength(r) > fileLength) return false;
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
  file.ReadExactly(&header, sizeof header);
  if (header.version != PATCH_VERSION) return PayloadStatus::kBadVersion;
  if (!TableIsValid(header, length)) return PayloadStatus::kInvalidTable;

  file.Seek(header.tableOffset, CFile::begin);
  loaded.records = platform::Allocate<PatchRecord>(header.recordCount);
  const uint32_t tableBytes = header.recordCount * static_cast<uint32_t>(sizeof(PatchRecord));
  file.ReadExactly(loaded.records.get(), tableBytes);
  if (!RecordsAreValid(loaded.records.get(), header.recordCount, length))
    return PayloadStatus::kInvalidRecords;
  return PayloadStatus::kValid;
}

namespace {

// The piece in which bytes are read for a check: the run's memory does not
// grow with the payload.
constexpr uint32_t kCheckChunk = 256 * 1024;

// Whether a record's stored bytes lie in the file, records without data
// included (the table's check passes those over).
bool StoredBytesFit(const PatchRecord& r, uint64_t fileLength) {
  return uint64_t{r.dataOffset} + StoredDataLength(r) <= fileLength;
}

// One percentage over every record's data, so that a patch of many small
// records shows its check too.
struct WholeCheck {
  ProgressTask task;
  uint64_t done = 0;
};

// The CRC-32 of the bytes, which `digest` and `sha`, when given, also take in.
uint32_t CheckOfBytes(CFile& file, uint32_t crc, uint64_t at, uint32_t length, uint8_t* buffer,
                      Hasher* digest = nullptr, Sha256* sha = nullptr,
                      WholeCheck* whole = nullptr) {
  if (length == 0) return crc;
  file.Seek(static_cast<int64_t>(at), CFile::begin);
  std::optional<ProgressTask> own;
  if (whole == nullptr) own.emplace(L"checking the patch data", length);
  const uint64_t before = whole != nullptr ? whole->done : 0;
  ProgressTask& progress = whole != nullptr ? whole->task : *own;
  if (whole != nullptr) whole->done += length;
  for (const uint32_t total = length; length > 0;) {
    progress.Advance(before + (total - length));
    const uint32_t piece = std::min(length, kCheckChunk);
    file.ReadExactly(buffer, piece);
    crc = Crc32(crc, buffer, piece);
    if (digest != nullptr) digest->Update(buffer, piece);
    if (sha != nullptr) sha->Update(buffer, piece);
    length -= piece;
  }
  return crc;
}

// Whether the compressed record `r` matches its check and decodes to what
// it says (to its base check's "applied" digest, when it has one). One
// read of the stored bytes serves the check, the patch digest and the
// decode: the inflater meets bytes not yet checked, in bounded pieces, and
// whatever it makes of them counts only once the check has passed.
bool CompressedRecordHolds(CFile& file, const PatchRecord& r, const BaseCheck* base, Hasher& digest,
                           WholeCheck& whole) {
  uint32_t crc = FieldsCheck(r);
  const uint64_t before = whole.done;
  uint64_t seen = 0;
  whole.done += StoredDataLength(r);
  Sha256 applied;
  try {
    ReplacementReader reader(file, r, [&](const uint8_t* bytes, uint32_t length) {
      whole.task.Advance(before + seen);
      crc = Crc32(crc, bytes, length);
      digest.Update(bytes, length);
      seen += length;
    });
    for (ReplacementPiece piece = reader.Next(); piece.length > 0; piece = reader.Next())
      if (base != nullptr) applied.Update(piece.data, piece.length);
  } catch (const CPatchDataException&) {
    return false;
  }
  return crc == StoredCheck(r) && (base == nullptr || applied.Finish() == base->applied);
}

// Whether the metadata record `r` checks out with `header` and decodes,
// into `metadata`.
bool ReadMetadata(CFile& file, const PatchRecord& r, const PatchHeader& header, uint64_t fileLength,
                  uint8_t* buffer, PatchMetadata& metadata) {
  const uint32_t length = StoredMetadataLength(r);
  if (r.dataLength != 0 || length > kMaxMetadataLength ||
      uint64_t{r.dataOffset} + length > fileLength)
    return false;
  if (CheckOfBytes(file, MetadataFieldsCheck(r, header), r.dataOffset, length, buffer) !=
      StoredCheck(r))
    return false;
  // The buffer still holds the metadata: it is shorter than one piece.
  const auto decoded = DecodeMetadata({reinterpret_cast<const char*>(buffer), length});
  if (!decoded) return false;
  metadata = *decoded;
  return true;
}

// Our builder's metadata record ends the table right in front of the
// header; read there whatever the header says, so that a damaged count or
// table offset cannot hide it. False when it is there and does not match.
bool TrailingMetadataHolds(CFile& file, const PatchHeader& header, uint64_t fileLength,
                           uint8_t* buffer, bool& present) {
  present = false;
  if (fileLength < kPayloadTrailerLength + sizeof(PatchRecord)) return true;
  PatchRecord last;
  file.Seek(-static_cast<int64_t>(kPayloadTrailerLength + sizeof(PatchRecord)), CFile::end);
  file.ReadExactly(&last, sizeof last);
  if (TagOf(last) != RecordTag::kMetadata) return true;
  present = true;
  PatchMetadata unused;
  return ReadMetadata(file, last, header, fileLength, buffer, unused);
}

// Whether the base-check record `r` checks out and its block names
// records that can carry base checks, into `checks`.
bool ReadBaseChecks(CFile& file, const PatchRecord& r, const PatchRecord* records, uint32_t count,
                    uint64_t fileLength, uint8_t* buffer, std::vector<BaseCheck>& checks) {
  const uint32_t length = StoredBlockLength(r);
  if (r.dataLength != 0 || length % kBaseCheckEntryLength != 0 ||
      length / kBaseCheckEntryLength > count || uint64_t{r.dataOffset} + length > fileLength)
    return false;
  if (CheckOfBytes(file, FieldsCheck(r), r.dataOffset, length, buffer) != StoredCheck(r))
    return false;
  // Its length has passed the check, and is bounded by the table's.
  std::vector<uint8_t> block(length);
  file.Seek(r.dataOffset, CFile::begin);
  file.ReadExactly(block.data(), length);
  return DecodeBaseChecks(block.data(), block.size(), records, count, checks);
}

// Whether the delta group record `r` checks out, its block taken into
// `digest`; into `group`.
bool ReadGroupRecord(CFile& file, const PatchRecord& r, uint64_t fileLength, uint8_t* buffer,
                     Hasher& digest, DeltaGroup& group) {
  const uint32_t length = StoredBlockLength(r);
  return uint64_t{r.dataOffset} + length <= fileLength &&
         CheckOfBytes(file, FieldsCheck(r), r.dataOffset, length, buffer, &digest) ==
             StoredCheck(r) &&
         ReadDeltaGroup(file, r, group);
}

// The table as the run reads it: each group row (`groupAt`, in order)
// replaced by its members, each member with a base check made of its
// group's; the other base checks renumbered. False when two covered
// records share a target.
bool ExpandDeltaGroups(const PatchRecord* records, uint32_t count,
                       const std::vector<uint32_t>& groupAt, const std::vector<DeltaGroup>& groups,
                       PayloadCheck& result) {
  std::vector<BaseCheck> checks;
  auto nextCheck = result.baseChecks.cbegin();
  size_t g = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (g < groupAt.size() && groupAt[g] == i) {
      for (const PatchRecord& m : groups[g].members) {
        checks.push_back({static_cast<uint32_t>(result.expanded.size()), groups[g].base,
                          groups[g].applied, static_cast<uint32_t>(g + 1)});
        result.expanded.push_back(m);
      }
      ++g;
      continue;
    }
    if (nextCheck != result.baseChecks.cend() && nextCheck->record == i) {
      checks.push_back(*nextCheck++);
      checks.back().record = static_cast<uint32_t>(result.expanded.size());
    }
    result.expanded.push_back(records[i]);
  }
  if (result.expanded.size() >= kMaxRecordCount) return false;
  result.baseChecks = std::move(checks);
  return !BaseChecksShareATarget(result.baseChecks, result.expanded.data());
}

bool TableIsZeroed(const PatchRecord* records, uint32_t count) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(records);
  const size_t size = size_t{count} * sizeof(PatchRecord);
  return count > 0 && std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

}  // namespace

PayloadCheck CheckPayload(CFile& file, const PatchHeader& header, const PatchRecord* records,
                          std::optional<PatchDigestKind> digestAs, bool metadataOnly) {
  PayloadCheck result;
  const uint32_t count = header.recordCount;
  const uint64_t fileLength = file.GetLength();
  const auto buffer = platform::Allocate<uint8_t>(kCheckChunk);
  const auto refuse = [&](PayloadCheck::Damage damage, uint32_t record) {
    result.intact = false;
    result.damage = damage;
    result.badRecord = record;
    result.metadata = {};
    result.baseChecks.clear();
    result.expanded.clear();
    return result;
  };
  if (!TrailingMetadataHolds(file, header, fileLength, buffer.get(), result.checked)) {
    // Where the header still places its table right in front of itself,
    // the damage may as well be that record's; name it.
    const bool tableEndsThere =
        count > 0 && uint64_t{header.tableOffset} + uint64_t{count} * sizeof(PatchRecord) ==
                         fileLength - kPayloadTrailerLength;
    return tableEndsThere ? refuse(PayloadCheck::Damage::kRecord, count - 1)
                          : refuse(PayloadCheck::Damage::kHeader, 0);
  }
  // Zeros where records should be are damage, not a patch that changes
  // nothing.
  if (TableIsZeroed(records, count)) return refuse(PayloadCheck::Damage::kZeroedTable, 0);
  for (uint32_t i = 0; i < count && !result.checked; ++i)
    result.checked = TagOf(records[i]) != RecordTag::kNone;
  if (!result.checked) return result;

  // The patch's digest comes from the same reads: the data is read once.
  PatchDigester digest(digestAs.value_or(PatchDigestKind{}), header, records);
  bool haveMetadata = false;
  bool haveBaseChecks = false;
  // The base-check block is read ahead of the records it covers, so that
  // their "applied" digests are proved in the one pass over their data.
  // A damaged block is still named where it stands in the table.
  uint32_t baseRecord = count;
  for (uint32_t i = 0; i < count && baseRecord == count; ++i)
    if (TagOf(records[i]) == RecordTag::kBaseChecks) baseRecord = i;
  const bool baseChecksHold = baseRecord < count &&
                              ReadBaseChecks(file, records[baseRecord], records, count, fileLength,
                                             buffer.get(), result.baseChecks) &&
                              !BaseChecksShareATarget(result.baseChecks, records);
  if (baseRecord < count && !baseChecksHold) result.baseChecks.clear();
  uint64_t dataTotal = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (TagOf(records[i]) == RecordTag::kChecked) dataTotal += records[i].dataLength;
    if (TagOf(records[i]) == RecordTag::kCompressed) dataTotal += StoredDataLength(records[i]);
  }
  WholeCheck whole{{L"checking the patch data", dataTotal}};
  auto nextCheck = result.baseChecks.cbegin();
  bool haveDelta = false;
  uint32_t firstDelta = 0;
  std::vector<uint32_t> groupAt;
  std::vector<DeltaGroup> groups;
  for (uint32_t i = 0; i < count; ++i) {
    const PatchRecord& r = records[i];
    // The base check of this record, if it has one (the block is in record order).
    const BaseCheck* base = nullptr;
    if (nextCheck != result.baseChecks.cend() && nextCheck->record == i) base = &*nextCheck++;
    bool good = false;
    switch (TagOf(r)) {
      case RecordTag::kNone:
        // A damaged tag, or a record slipped into a checked table.
        break;
      case RecordTag::kChecked: {
        if (metadataOnly) {
          good = true;
          break;
        }
        Sha256 applied;
        good = CheckOfBytes(file, FieldsCheck(r), r.dataOffset, r.dataLength, buffer.get(),
                            &digest.Record(i), base != nullptr ? &applied : nullptr,
                            &whole) == StoredCheck(r) &&
               (base == nullptr || applied.Finish() == base->applied);
        break;
      }
      case RecordTag::kCompressed:
        // The check over the stored bytes first: the decoder only ever sees
        // what the builder wrote.
        good = metadataOnly || (StoredDataLength(r) > 0 && StoredBytesFit(r, fileLength) &&
                                CompressedRecordHolds(file, r, base, digest.Record(i), whole));
        break;
      case RecordTag::kDelta:
        // Decoding needs the base, which the run reads once the parts are
        // open; here the frames' structure.
        // A group member is only ever made by the loader.
        good =
            metadataOnly || (!IsDeltaGroupMember(r) && StoredDataLength(r) > 0 &&
                             r.dataLength > 0 && StoredBytesFit(r, fileLength) &&
                             CheckOfBytes(file, FieldsCheck(r), r.dataOffset, StoredDataLength(r),
                                          buffer.get(), &digest.Record(i)) == StoredCheck(r) &&
                             DeltaFramesHold(file, r));
        if (!haveDelta) firstDelta = i;
        haveDelta = true;
        break;
      case RecordTag::kDeltaGroup:
        if (metadataOnly) {
          good = true;
          break;
        }
        groups.emplace_back();
        groupAt.push_back(i);
        good = ReadGroupRecord(file, r, fileLength, buffer.get(), digest.Record(i), groups.back());
        break;
      case RecordTag::kMetadata:
        good = !haveMetadata &&
               ReadMetadata(file, r, header, fileLength, buffer.get(), result.metadata);
        haveMetadata = true;
        break;
      case RecordTag::kBaseChecks:
        good = !haveBaseChecks && i == baseRecord && baseChecksHold;
        haveBaseChecks = true;
        break;
    }
    // A resize replaces a whole entry: of a motion record it means nothing.
    if (good && ResizesEntry(r) && r.type != PATCH_TYPE_DATA) good = false;
    if (!good) return refuse(PayloadCheck::Damage::kRecord, i);
  }
  // Base checks name every delta record (DecodeBaseChecks); without a
  // base-check record none is named.
  if (haveDelta && !haveBaseChecks) return refuse(PayloadCheck::Damage::kRecord, firstDelta);
  if (!groups.empty() && !ExpandDeltaGroups(records, count, groupAt, groups, result))
    return refuse(PayloadCheck::Damage::kRecord, groupAt.front());
  if (!metadataOnly && digestAs) result.digest = digest.Finish();
  return result;
}

std::string PayloadDamageText(const PayloadCheck& check) {
  switch (check.damage) {
    case PayloadCheck::Damage::kNone:
      break;
    case PayloadCheck::Damage::kRecord:
      return "record " + std::to_string(check.badRecord) + " does not match its check";
    case PayloadCheck::Damage::kHeader:
      return "the header does not match the check of the metadata record in front of it";
    case PayloadCheck::Damage::kZeroedTable:
      return "the record table is all zeros";
  }
  return "nothing is damaged";
}
