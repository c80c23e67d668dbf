// Finding and reading the payload at the end of the program's own file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hash/digest.h"
#include "payload/patch_digest.h"
#include "payload/patch_format.h"
#include "payload/patch_metadata.h"
#include "payload/record_check.h"
#include "platform/file.h"
#include "platform/memory.h"

struct LoadedPayload {
  PatchHeader header{};
  platform::Array<PatchRecord> records;
  PatchMetadata metadata;  // from a metadata record that checked out
  // The patch digest (in the algorithm the caller asked for) of a checked
  // payload, taken while its data was checked.
  std::optional<Digest32> digest;
  std::vector<BaseCheck> baseChecks;  // from a base-check record that checked out
  // With delta groups `records` holds their members in place of their
  // rows; the table as stored (and its count in `storedHeader`), which
  // the patch's digest covers, is kept here. Empty otherwise.
  std::vector<PatchRecord> storedTable;
  PatchHeader storedHeader{};
};

enum class [[nodiscard]] PayloadStatus{
    kValid,
    kNoMagic,         // the file does not end in the magic
    kBadVersion,      // the header names another format version
    kInvalidTable,    // the record table cannot lie where the header says
    kInvalidRecords,  // the table was read, but a record points outside the file
};

// Reads the header and the record table of an open file from its end.
// Raises CFileException when the file cannot be read as far as it claims.
PayloadStatus ReadPayload(CFile& file, LoadedPayload& loaded);

struct [[nodiscard]] PayloadCheck {
  enum class Damage {
    kNone,
    kRecord,       // record `badRecord` fails its check or has no tag
    kHeader,       // the metadata record in front of the header does not
                   // match it, and the header places its table elsewhere:
                   // the header itself is damaged
    kZeroedTable,  // every byte of a non-empty table is zero
  };
  bool checked = false;  // some record carries a tag
  bool intact = true;    // false: the payload must be refused
  Damage damage = Damage::kNone;
  uint32_t badRecord = 0;  // with Damage::kRecord, the first record that fails
  PatchMetadata metadata;
  std::optional<Digest32> digest;  // of a checked payload, all of it read
  std::vector<BaseCheck> baseChecks;
  // With delta groups: the table as the run reads it, each group's row
  // replaced by its members' (and `baseChecks` numbered in it); empty
  // otherwise.
  std::vector<PatchRecord> expanded;
};

// Tests the payload of `header` and its read record table: the 32 bytes in
// front of the header, whatever the record count says, when they carry the
// metadata tag, against the header; then every tagged record against its
// check, reading the bytes it points at in bounded pieces. With
// `metadataOnly` the records with data are not read (for showing the
// metadata, not for a run). The patch digest is taken in `digestAs`, when
// given (the undo journal's hash and form: the caller knows which).
// Raises CFileException when the file cannot be read as far as it claims.
PayloadCheck CheckPayload(CFile& file, const PatchHeader& header, const PatchRecord* records,
                          std::optional<PatchDigestKind> digestAs, bool metadataOnly = false);

// What is damaged, for people: "record 3 does not match its check".
std::string PayloadDamageText(const PayloadCheck& check);

// Whether the header's record table lies in front of the header of a file
// of `fileLength` bytes (at least the trailer's length) and its size fits
// 32 bits.
bool TableIsValid(const PatchHeader& header, uint64_t fileLength);

// Whether a table that was read lies within what the file holds: every
// record with data names a part 0 to 3 and data inside the file.
bool RecordsAreValid(const PatchRecord* records, uint32_t count, uint64_t fileLength);
