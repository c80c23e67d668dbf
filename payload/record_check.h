// The checks our builder stores in a record's reserved bytes (layout in
// payload/patch_format.h): what the patcher tests and the builder writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "hash/sha256.h"
#include "payload/patch_format.h"

enum class RecordTag {
  kNone,        // no tag: not checked (another builder's record)
  kChecked,     // a record with data and its check
  kCompressed,  // a record with data stored compressed, and its check
  kMetadata,    // the record that points at the patch metadata
  kBaseChecks,  // the record that points at the base-check block
  kDelta,       // a record with data stored as the change from its base
  kDeltaGroup,  // the record that points at a group of small delta records
};

// A record is a checked one when either copy of its tag is intact. A
// resize record is a checked or compressed one as its data is stored.
RecordTag TagOf(const PatchRecord& record);
// Whether the record is a resize record: its data replaces the whole
// entry whatever the entry's length.
bool ResizesEntry(const PatchRecord& record);

// The check as stored, and (for a metadata record) the metadata length.
uint32_t StoredCheck(const PatchRecord& record);
uint32_t StoredMetadataLength(const PatchRecord& record);
// The same field of the base-check record: its block's length.
inline uint32_t StoredBlockLength(const PatchRecord& record) {
  return StoredMetadataLength(record);
}
// How many bytes the record's data takes in the file from dataOffset: the
// stored length of a compressed or delta record, the block of a delta
// group, dataLength of any other.
uint32_t StoredDataLength(const PatchRecord& record);

// The check over the record's fields alone; continue it with Crc32 over the
// bytes that the record points at.
uint32_t FieldsCheck(const PatchRecord& record);

// Tag `record` (its five fields set) as checked and store the check over
// them and `data`, its replacement data.
void SealCheckedRecord(PatchRecord& record, const uint8_t* data, size_t length,
                       bool resize = false);
// Tag `record` (its five fields set, dataLength the decoded length) as
// compressed, its data being the `length` bytes of `stored`, and store the
// check over its fields and those bytes.
void SealCompressedRecord(PatchRecord& record, const uint8_t* stored, size_t length,
                          bool resize = false);
// Tag `record` (its five fields set, dataLength the result's length) as a
// delta record whose data is the `length` bytes of `stored`, and store the
// check over its fields and those bytes.
void SealDeltaRecord(PatchRecord& record, const uint8_t* stored, size_t length);
// The three seals above for stored bytes too long to hold at once:
// StartSeal tags `record` (its five fields set) as the seal of `form`
// would for `length` stored bytes and returns the check to continue with
// Crc32 over those bytes in order; FinishSeal stores the result.
enum class SealForm { kChecked, kCompressed, kDelta };
uint32_t StartSeal(PatchRecord& record, SealForm form, bool resize, uint32_t length);
void FinishSeal(PatchRecord& record, uint32_t check);
// The metadata record's check over its fields and the header it belongs
// with; continue it with Crc32 over the metadata bytes.
uint32_t MetadataFieldsCheck(const PatchRecord& record, const PatchHeader& header);
// Make `record` the metadata record for `metadata` stored at `offset`,
// the last record of the table that `header` describes.
void SealMetadataRecord(PatchRecord& record, uint32_t offset, std::string_view metadata,
                        const PatchHeader& header);

// One entry of the base-check block: what record `record` finds at its
// target in the patch's base, and what it leaves there.
struct [[nodiscard]] BaseCheck {
  uint32_t record = 0;
  Sha256Digest base{};
  Sha256Digest applied{};
  // For the members of a delta group: 1 + the group's number (`base` and
  // `applied` are then the whole group's); 0 for any other record.
  uint32_t group = 0;
};

// The block's bytes for `checks`, in increasing record order.
std::vector<uint8_t> EncodeBaseChecks(const std::vector<BaseCheck>& checks);
// The entries of a block that passed its check, when each names, in
// increasing order, a checked record of `records` with data and of type
// data or motion, and every delta record is named; false otherwise.
bool DecodeBaseChecks(const uint8_t* block, size_t length, const PatchRecord* records,
                      uint32_t recordCount, std::vector<BaseCheck>& checks);
// Make `record` the delta group record for the `length` bytes of its block
// `block`, stored at `offset`; with `againstBases`, a group whose frame is
// made against its members' bases ("ZDP1").
void SealDeltaGroupRecord(PatchRecord& record, uint32_t offset, const uint8_t* block, size_t length,
                          bool againstBases = false);
// Make `record` the base-check record for `block` stored at `offset`.
void SealBaseCheckRecord(PatchRecord& record, uint32_t offset, const std::vector<uint8_t>& block);
