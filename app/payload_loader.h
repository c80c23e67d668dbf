// Finding and reading the payload at the end of the program's own file.
#pragma once

#include <string>

#include "app/patch_format.h"
#include "platform/file.h"
#include "platform/memory.h"

struct LoadedPayload {
  PatchHeader header{};
  platform::Array<PatchRecord> records;
};

enum class PayloadStatus {
  kValid,
  kNoMagic,         // the file does not end in the magic
  kBadVersion,      // the header names another format version
  kInvalidTable,    // the record table cannot lie where the header says
  kInvalidRecords,  // the table was read, but a record points outside the file
};

// Reads the header and the record table of an open file from its end.
// Raises CFileException when the file cannot be read as far as it claims.
[[nodiscard]] PayloadStatus ReadPayload(CFile& file, LoadedPayload& loaded);

// Opens the running program's file (or `path`, when given) as `payload`
// and reads the header and the record table into `loaded`. Prints the one
// message and returns false when there is no usable payload.
[[nodiscard]] bool LoadPayload(CFile& payload, LoadedPayload& loaded, const std::wstring& path = {});

// Whether the header's record table lies in front of the header of a file
// of `fileLength` bytes (at least the trailer's length) and its size fits
// 32 bits.
bool TableIsValid(const PatchHeader& header, uint64_t fileLength);

// Whether a table that was read lies within what the file holds: every
// record with data names a part 0 to 3 and data inside the file.
bool RecordsAreValid(const PatchRecord* records, uint32_t count, uint64_t fileLength);
