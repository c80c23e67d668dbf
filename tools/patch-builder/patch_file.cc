#include "tools/patch-builder/patch_file.h"

#include <algorithm>
#include <cstring>

#include "app/payload_loader.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"

void ReadPatchFile(const std::filesystem::path& path, PatchFile& patch) {
  const std::string name = PathToUtf8(path);
  CFileException error;
  if (!patch.file.Open(PathToWide(path).c_str(), CFile::modeRead | CFile::shareDenyNone, &error))
    throw ToolError("cannot open " + name);
  patch.length = patch.file.GetLength();

  char magic[PATCH_MAGIC_LENGTH] = {};
  if (patch.length >= PATCH_MAGIC_LENGTH) {
    patch.file.Seek(-static_cast<int64_t>(PATCH_MAGIC_LENGTH), CFile::end);
    patch.file.Read(magic, PATCH_MAGIC_LENGTH);
  }
  if (std::memcmp(magic, PATCH_MAGIC, PATCH_MAGIC_LENGTH) != 0)
    throw ToolError(name + " carries no payload (the patcher would print \"Can't find patch data\")");
  if (patch.length < kPayloadTrailerLength)
    throw ToolError(name + " is too short for a payload header (\"Invalid patch data\")");

  patch.file.Seek(-static_cast<int64_t>(kPayloadTrailerLength), CFile::end);
  if (patch.file.Read(&patch.header, sizeof patch.header) != sizeof patch.header)
    throw ToolError("cannot read " + name);
  if (patch.header.version != PATCH_VERSION)
    throw ToolError(name + " has payload version " + std::to_string(patch.header.version) +
                    ", not 1 (\"Unsupport patch data version\")");
  if (!TableIsValid(patch.header, patch.length))
    throw ToolError(name + ": the record table lies outside the file (\"Invalid patch data\")");

  patch.records.resize(patch.header.recordCount);
  const uint32_t tableBytes = patch.header.recordCount * static_cast<uint32_t>(sizeof(PatchRecord));
  if (tableBytes > 0) {
    patch.file.Seek(patch.header.tableOffset, CFile::begin);
    if (patch.file.Read(patch.records.data(), tableBytes) != tableBytes)
      throw ToolError("cannot read the record table of " + name);
  }
  patch.recordsValid = RecordsAreValid(patch.records.data(), patch.header.recordCount, patch.length);
}

uint64_t PatchFile::ImageLength() const {
  uint64_t image = header.recordCount > 0 ? header.tableOffset : length - kPayloadTrailerLength;
  for (const PatchRecord& r : records)
    if (r.dataLength > 0) image = std::min<uint64_t>(image, r.dataOffset);
  return image;
}

std::string RecordTypeName(uint32_t type) {
  if (type == PATCH_TYPE_DATA) return "data";
  if (type == PATCH_TYPE_MOTION) return "motion";
  return "type " + std::to_string(type);
}
