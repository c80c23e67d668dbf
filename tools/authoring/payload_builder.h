// Builds a payload and appends it behind a patcher executable. Behind an
// image of L bytes come the replacement data runs, the record table, the
// 16-byte header and the magic "PATCHDAT", with no gaps. Each record
// carries a check of itself and its data, stored compressed where that
// pays (app/patch_format.h); the patch metadata (none, when
// not given) sits behind the data with a record of its own at the end of
// the table, whose check also covers the header (app/patch_format.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/patch_format.h"
#include "app/patch_metadata.h"
#include "archive/sha256.h"
#include "tools/authoring/bytes.h"

namespace authoring {

struct PayloadRecord {
  uint32_t partNumber = 0;
  uint32_t entryIndex = 0;
  uint32_t type = PATCH_TYPE_DATA;
  Bytes data;
  // SHA-256 of the target as the patch's base holds it (the entry's decoded
  // bytes, or its motion region); when set, the payload carries a base check
  // for the record (only a checked one).
  std::optional<Sha256Digest> base = std::nullopt;
};

struct Payload {
  uint32_t edition = 1;
  std::vector<PayloadRecord> records;
  PatchMetadata metadata;  // every non-empty field within its limits
  // False: the records' reserved bytes stay zero, as other builders leave
  // them (for tests of such payloads).
  bool checked = true;
  // Store a record's data compressed where that saves at least a
  // sixteenth of it (checked payloads only: the flag lives in the check).
  bool compress = true;

  // The payload bytes for an image of `imageLength` bytes. Records with
  // identical data share one run. Raises std::invalid_argument for
  // metadata beyond its limits.
  Bytes Build(uint64_t imageLength) const;
};

Bytes EncodeHeader(const PatchHeader& header);
Bytes EncodeRecord(const PatchRecord& record);

// Copies `patcher` to `output` and appends `payload`; the output is made
// executable and appears only once it is complete.
void WritePatchExecutable(const std::filesystem::path& patcher, const Payload& payload,
                          const std::filesystem::path& output);
// Copies `patcher` to `output` and appends raw bytes (for damaged payloads).
void WriteExecutableWithTail(const std::filesystem::path& patcher, const Bytes& tail,
                             const std::filesystem::path& output);

// Whether a file ends in the payload magic, as a patch executable does.
bool CarriesPayload(const Bytes& file);

}  // namespace authoring
