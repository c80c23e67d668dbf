/*
 * Reads a patch executable back into a PatchFile and supplies the record and metadata wording for
 * reports. ReadPatchFile has to succeed before ImageLength is called, because that method works
 * only from the length, header and records it stores. A payload whose table cannot be used ends in
 * a ToolError quoting the patcher's stop line, while bad records merely leave recordsValid false,
 * so that a caller can still look at them.
 */
#include "tools/patch-builder/patch_file.h"

#include <algorithm>

#include "app/exit_status.h"
#include "app/stop_reason.h"
#include "payload/payload_loader.h"
#include "payload/record_check.h"
#include "platform/text.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"

void ReadPatchFile(const std::filesystem::path& path, PatchFile& patch) {
  const std::string name = PathToUtf8(path);
  CFileException error;
  if (!patch.file.Open(PathToWide(path).c_str(), CFile::modeRead | CFile::shareDenyNone, &error))
    throw ToolError("cannot open " + WideToUtf8(error.GetErrorMessage()));
  patch.length = patch.file.GetLength();

  // Read into a local first, so a refused payload leaves the caller's header and records as they
  // were; the file and length are already set by then.
  LoadedPayload loaded;
  PayloadStatus status;
  try {
    status = ReadPayload(patch.file, loaded);
  } catch (const CFileException&) {
    throw ToolError("cannot read " + name);
  }
  switch (status) {
    case PayloadStatus::kNoMagic:
      throw ToolError(name + " carries no payload (the patcher would print " +
                      QuotedStopLine(StopKind::kPayloadMissing) + " and exit with status " +
                      std::to_string(kExitRefused) + ")");
    case PayloadStatus::kBadVersion:
      throw ToolError(name + " has payload version " + std::to_string(loaded.header.version) +
                      ", not 1 (" + QuotedStopLine(StopKind::kPayloadVersion) + ", exit status " +
                      std::to_string(kExitRefused) + ")");
    case PayloadStatus::kInvalidTable:
      throw ToolError(name + ": the record table lies outside the file (" +
                      QuotedStopLine(StopKind::kPayloadDamaged) + ", exit status " +
                      std::to_string(kExitRefused) + ")");
    case PayloadStatus::kValid:
    // The table itself was readable here, so the records are kept and the verdict goes into
    // recordsValid.
    case PayloadStatus::kInvalidRecords:
      break;
  }
  patch.header = loaded.header;
  patch.records = std::move(loaded.records);
  patch.recordsValid = status == PayloadStatus::kValid;
}

uint64_t PatchFile::ImageLength() const {
  // Without records the image is taken to end where the trailer begins. Otherwise the table's
  // offset is the upper bound that the loop lowers: with the table at 5000 and data at 4096 and
  // 4500, the result is 4096. Other records without data are skipped, so their offsets cannot
  // shorten the image.
  uint64_t image = header.recordCount > 0 ? header.tableOffset : length - kPayloadTrailerLength;
  for (uint32_t i = 0; i < header.recordCount; ++i)
    // The metadata, the base checks and delta groups' blocks lie in front
    // of the table too (their rows' dataLength is 0).
    if (records[i].dataLength > 0 || TagOf(records[i]) == RecordTag::kMetadata ||
        TagOf(records[i]) == RecordTag::kBaseChecks || TagOf(records[i]) == RecordTag::kDeltaGroup)
      image = std::min<uint64_t>(image, records[i].dataOffset);
  return image;
}

std::string RecordTypeName(uint32_t type) {
  if (type == PATCH_TYPE_DATA) return "data";
  if (type == PATCH_TYPE_MOTION) return "motion";
  return "type " + std::to_string(type);
}

const char* RecordTypeKey(uint32_t type) {
  if (type == PATCH_TYPE_DATA) return "data";
  if (type == PATCH_TYPE_MOTION) return "motion";
  return "unknown";
}

void MetadataJson(JsonWriter& json, const PatchMetadata& metadata) {
  // Exactly one JSON value is written on either path, so the caller can place it after a key.
  if (metadata.empty()) {
    json.Null();
    return;
  }
  auto field = [&](const char* key, const std::string& value) {
    json.Key(key);
    value.empty() ? json.Null() : json.String(value);
  };
  json.BeginObject();
  field("title", metadata.title);
  field("version", metadata.version);
  field("author", metadata.author);
  json.EndObject();
}
