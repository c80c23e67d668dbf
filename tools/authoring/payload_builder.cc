#include "tools/authoring/payload_builder.h"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

#include "payload/record_check.h"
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

namespace {

class BytesSink : public PayloadSink {
 public:
  explicit BytesSink(Bytes& out) : out_(out) {}
  void Append(const uint8_t* data, size_t size) override { out_.insert(out_.end(), data, data + size); }
  void ReadBack(uint64_t offset, uint8_t* buffer, size_t size) override {
    std::copy_n(out_.begin() + static_cast<ptrdiff_t>(offset), size, buffer);
  }

 private:
  Bytes& out_;
};

// Pieces in which a shared run's stored bytes are read back and compared.
constexpr size_t kCompareLength = size_t{1} << 20;

}  // namespace

Bytes Payload::Build(uint64_t imageLength, PayloadSummary* summary) const {
  Bytes out;
  BytesSink sink(out);
  PayloadWriter writer(sink, imageLength, edition, checked, compress);
  for (const PayloadRecord& r : records) writer.Add(r);
  writer.Finish(metadata);
  if (summary) *summary = writer.summary();
  return out;
}

PayloadWriter::PayloadWriter(PayloadSink& sink, uint64_t imageLength, uint32_t edition,
                             bool checked, bool compress)
    : sink_(sink), imageLength_(imageLength), edition_(edition), checked_(checked),
      compress_(compress) {}

void PayloadWriter::Append(const uint8_t* data, size_t size) {
  if (imageLength_ + length_ + size > kMaxPatchLength)
    throw std::length_error("a patch executable must stay below 4 GiB");
  sink_.Append(data, size);
  length_ += size;
}

bool PayloadWriter::SameStored(const Run& run, const Bytes& stored, const uint8_t* raw,
                               size_t rawLength) {
  const uint8_t* want = run.compressed ? stored.data() : raw;
  const size_t wantLength = run.compressed ? stored.size() : rawLength;
  if (wantLength != run.storedLength) return false;
  Bytes piece(std::min(kCompareLength, wantLength));
  for (size_t at = 0; at < wantLength; at += piece.size()) {
    const size_t n = std::min(piece.size(), wantLength - at);
    sink_.ReadBack(run.at + at, piece.data(), n);
    if (!std::equal(piece.begin(), piece.begin() + static_cast<ptrdiff_t>(n), want + at))
      return false;
  }
  return true;
}

void PayloadWriter::Add(const PayloadRecord& r) {
  const Sha256Digest digest = Sha256Of(r.data.data(), r.data.size());
  std::optional<Bytes> stream;
  if (checked_ && compress_) stream = CompressedIfWorthIt(r.data.data(), r.data.size());
  std::vector<Run>& candidates = runs_[{digest, r.data.size()}];
  const Run* run = nullptr;
  for (const Run& c : candidates) {
    if (c.compressed == stream.has_value() &&
        SameStored(c, stream ? *stream : Bytes(), r.data.data(), r.data.size())) {
      run = &c;
      break;
    }
  }
  const uint8_t* stored = stream ? stream->data() : r.data.data();
  const size_t storedLength = stream ? stream->size() : r.data.size();
  if (!run) {
    Run fresh;
    fresh.at = length_;
    fresh.compressed = stream.has_value();
    fresh.storedLength = static_cast<uint32_t>(storedLength);
    Append(stored, storedLength);
    candidates.push_back(fresh);
    run = &candidates.back();
    summary_.storedDataBytes += storedLength;
    summary_.distinctDataBytes += r.data.size();
  }
  PatchRecord rec{};
  rec.partNumber = r.partNumber;
  rec.entryIndex = r.entryIndex;
  rec.type = r.type;
  rec.dataOffset = static_cast<uint32_t>(imageLength_ + run->at);
  rec.dataLength = static_cast<uint32_t>(r.data.size());
  if (run->compressed)
    SealCompressedRecord(rec, stored, storedLength, r.resize);
  else if (checked_)
    SealCheckedRecord(rec, stored, storedLength, r.resize);
  summary_.compressedRecords += run->compressed;
  summary_.baseChecks += r.base.has_value();
  if (checked_ && r.base && !r.data.empty())
    baseChecks_.push_back({static_cast<uint32_t>(table_.size()), *r.base, digest});
  table_.push_back(rec);
  ++summary_.records;
  summary_.motionRecords += r.type == PATCH_TYPE_MOTION;
  summary_.recordDataBytes += r.data.size();
}

void PayloadWriter::Finish(const PatchMetadata& metadata) {
  // Base checks lie behind the data, their record in front of the metadata's.
  if (!baseChecks_.empty()) {
    const std::vector<uint8_t> block = EncodeBaseChecks(baseChecks_);
    table_.emplace_back();
    SealBaseCheckRecord(table_.back(), static_cast<uint32_t>(imageLength_ + length_), block);
    Append(block.data(), block.size());
  }
  // A checked payload always ends its table with the metadata record, even
  // one with no fields: its check covers the header, which has none.
  std::string text;
  uint64_t metadataAt = 0;
  const bool withMetadata = !metadata.empty() || checked_;
  if (withMetadata) {
    for (const MetadataField& f : kMetadataFields) {
      const std::string& value = metadata.*f.value;
      if (!value.empty() && !MetadataValueProblem(value, f.maxChars).empty())
        throw std::invalid_argument("patch metadata " + MetadataValueProblem(value, f.maxChars));
    }
    text = EncodeMetadata(metadata);
    metadataAt = imageLength_ + length_;
    Append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    table_.emplace_back();
  }
  const uint64_t tableOffset = imageLength_ + length_;
  const PatchHeader header{PATCH_VERSION, edition_, static_cast<uint32_t>(tableOffset),
                           static_cast<uint32_t>(table_.size())};
  if (withMetadata)
    SealMetadataRecord(table_.back(), static_cast<uint32_t>(metadataAt), text, header);
  Bytes tail;
  for (const PatchRecord& rec : table_) {
    const Bytes b = EncodeRecord(rec);
    tail.insert(tail.end(), b.begin(), b.end());
  }
  const Bytes headerBytes = EncodeHeader(header);
  tail.insert(tail.end(), headerBytes.begin(), headerBytes.end());
  tail.insert(tail.end(), PATCH_MAGIC, PATCH_MAGIC + PATCH_MAGIC_LENGTH);
  Append(tail.data(), tail.size());
  summary_.tableRecords = table_.size();
  summary_.payloadLength = length_;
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
