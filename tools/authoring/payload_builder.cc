#include "tools/authoring/payload_builder.h"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

#include "app/record_check.h"
#include "tools/authoring/atomic_file.h"
#include "tools/authoring/record_compression.h"

namespace authoring {

Bytes EncodeHeader(const PatchHeader& h) {
  Bytes out;
  PutLe32(out, h.version);
  PutLe32(out, h.edition);
  PutLe32(out, h.tableOffset);
  PutLe32(out, h.recordCount);
  return out;
}

Bytes EncodeRecord(const PatchRecord& r) {
  Bytes out;
  PutLe32(out, r.partNumber);
  PutLe32(out, r.entryIndex);
  PutLe32(out, r.type);
  PutLe32(out, r.dataOffset);
  PutLe32(out, r.dataLength);
  out.insert(out.end(), r.reserved, r.reserved + sizeof r.reserved);
  return out;
}

Bytes Payload::Build(uint64_t imageLength) const {
  Bytes out;
  // Data -> its run; keyed by the records' own bytes, so that large
  // replacement data is not held twice.
  struct Run {
    uint64_t at = 0;
    uint32_t storedLength = 0;
    bool compressed = false;
  };
  const auto byContent = [](const Bytes* a, const Bytes* b) { return *a < *b; };
  std::map<const Bytes*, Run, decltype(byContent)> runs(byContent);
  std::vector<PatchRecord> table;
  for (const PayloadRecord& r : records) {
    auto found = runs.find(&r.data);
    if (found == runs.end()) {
      Run run;
      run.at = imageLength + out.size();
      std::optional<Bytes> stream;
      if (checked && compress) stream = CompressedIfWorthIt(r.data.data(), r.data.size());
      const Bytes& stored = stream ? *stream : r.data;
      run.compressed = stream.has_value();
      run.storedLength = static_cast<uint32_t>(stored.size());
      out.insert(out.end(), stored.begin(), stored.end());
      found = runs.emplace(&r.data, run).first;
    }
    const Run& run = found->second;
    PatchRecord rec{};
    rec.partNumber = r.partNumber;
    rec.entryIndex = r.entryIndex;
    rec.type = r.type;
    rec.dataOffset = static_cast<uint32_t>(run.at);
    rec.dataLength = static_cast<uint32_t>(r.data.size());
    const uint8_t* stored = out.data() + (run.at - imageLength);
    if (run.compressed)
      SealCompressedRecord(rec, stored, run.storedLength);
    else if (checked)
      SealCheckedRecord(rec, stored, run.storedLength);
    table.push_back(rec);
  }
  // Base checks lie behind the data, their record in front of the metadata's.
  std::vector<BaseCheck> baseChecks;
  for (size_t k = 0; checked && k < records.size(); ++k) {
    const PayloadRecord& r = records[k];
    if (r.base && !r.data.empty())
      baseChecks.push_back({static_cast<uint32_t>(k), *r.base, Sha256Of(r.data.data(), r.data.size())});
  }
  if (!baseChecks.empty()) {
    const std::vector<uint8_t> block = EncodeBaseChecks(baseChecks);
    table.emplace_back();
    SealBaseCheckRecord(table.back(), static_cast<uint32_t>(imageLength + out.size()), block);
    out.insert(out.end(), block.begin(), block.end());
  }
  // A checked payload always ends its table with the metadata record, even
  // one with no fields: its check covers the header, which has none.
  std::string text;
  uint64_t metadataAt = 0;
  const bool withMetadata = !metadata.empty() || checked;
  if (withMetadata) {
    const std::pair<const std::string*, size_t> fields[] = {{&metadata.title, kMaxTitleChars},
                                                            {&metadata.version, kMaxVersionChars},
                                                            {&metadata.author, kMaxAuthorChars}};
    for (const auto& [value, cap] : fields) {
      if (!value->empty() && !MetadataValueProblem(*value, cap).empty())
        throw std::invalid_argument("patch metadata " + MetadataValueProblem(*value, cap));
    }
    text = EncodeMetadata(metadata);
    metadataAt = imageLength + out.size();
    out.insert(out.end(), text.begin(), text.end());
    table.emplace_back();
  }
  const uint64_t tableOffset = imageLength + out.size();
  const PatchHeader header{PATCH_VERSION, edition, static_cast<uint32_t>(tableOffset),
                           static_cast<uint32_t>(table.size())};
  if (withMetadata)
    SealMetadataRecord(table.back(), static_cast<uint32_t>(metadataAt), text, header);
  for (const PatchRecord& rec : table) {
    const Bytes b = EncodeRecord(rec);
    out.insert(out.end(), b.begin(), b.end());
  }
  const Bytes headerBytes = EncodeHeader(header);
  out.insert(out.end(), headerBytes.begin(), headerBytes.end());
  out.insert(out.end(), PATCH_MAGIC, PATCH_MAGIC + PATCH_MAGIC_LENGTH);
  if (imageLength + out.size() > 0xFFFFFFFFull)
    throw std::length_error("a patch executable must stay below 4 GiB");
  return out;
}

void WriteExecutableWithTail(const std::filesystem::path& patcher, const Bytes& tail,
                             const std::filesystem::path& output) {
  Bytes image = ReadFile(patcher);
  image.insert(image.end(), tail.begin(), tail.end());
  WriteFileAtomically(output, image, /*executable=*/true);
}

bool CarriesPayload(const Bytes& file) {
  return file.size() >= PATCH_MAGIC_LENGTH &&
         std::equal(PATCH_MAGIC, PATCH_MAGIC + PATCH_MAGIC_LENGTH,
                    file.end() - PATCH_MAGIC_LENGTH);
}

void WritePatchExecutable(const std::filesystem::path& patcher, const Payload& payload,
                          const std::filesystem::path& output) {
  const uint64_t imageLength = std::filesystem::file_size(patcher);
  WriteExecutableWithTail(patcher, payload.Build(imageLength), output);
}

}  // namespace authoring
