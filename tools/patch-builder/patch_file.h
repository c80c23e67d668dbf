// A patch executable read back: its header and record table, found from
// the end of the file and tested the way the patcher tests them.
#pragma once

#include <filesystem>
#include <string>

#include "payload/patch_format.h"
#include "payload/patch_metadata.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "tools/common/json_writer.h"

struct PatchFile {
  CFile file;  // open for reading, sharing allowed
  uint64_t length = 0;
  PatchHeader header{};
  platform::Array<PatchRecord> records;  // header.recordCount of them
  // Whether every record with data names a part 0 to 3 and data inside
  // the file; the patcher refuses the whole payload otherwise.
  bool recordsValid = false;

  // The length of the executable image in front of the payload, as a
  // builder lays it out: the first byte of data or of the table.
  uint64_t ImageLength() const;
};

// Opens and reads `path`. Raises ToolError, quoting what the patcher would
// print, when there is no payload, its version is not 1 or its table does
// not lie inside the file.
void ReadPatchFile(const std::filesystem::path& path, PatchFile& patch);

// "data", "motion" or "type N".
std::string RecordTypeName(uint32_t type);

// The --json forms shared by list and check: "data", "motion" or "unknown"
// for a record's type; {"title", "version", "author"} (each null when not
// given) for metadata, or null when there is none.
const char* RecordTypeKey(uint32_t type);
void MetadataJson(JsonWriter& json, const PatchMetadata& metadata);
