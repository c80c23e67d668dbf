#include "tools/authoring/payload_builder.h"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

#include "payload/record_check.h"
#include "tools/authoring/atomic_file.h"
#include "tools/authoring/delta_encoder.h"
#include "tools/authoring/delta_group_encoder.h"
#include "tools/authoring/delta_script.h"
#include "tools/authoring/record_compression.h"

namespace authoring {

// Encoded field by field, so the bytes do not depend on how the compiler lays out the struct. The
// field order here is the file format.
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
  void Append(const uint8_t* data, size_t size) override {
    out_.insert(out_.end(), data, data + size);
  }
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
  if (alwaysDelta) writer.AlwaysDelta();
  if (deltaGroups) writer.UseDeltaGroups();
  writer.UseThreads(threads);
  for (const PayloadRecord& r : records) writer.Add(r);
  writer.Finish(metadata);
  if (summary) *summary = writer.summary();
  return out;
}

PayloadWriter::PayloadWriter(PayloadSink& sink, uint64_t imageLength, uint32_t edition,
                             bool checked, bool compress)
    : sink_(sink),
      imageLength_(imageLength),
      edition_(edition),
      checked_(checked),
      compress_(compress) {}

void PayloadWriter::Append(const uint8_t* data, size_t size) {
  // Tested before the sink sees the bytes. The sum includes the image because records hold 32-bit
  // offsets from the start of the file, not of the payload.
  if (imageLength_ + length_ + size > kMaxPatchLength)
    throw std::length_error("a patch executable must stay below 4 GiB");
  sink_.Append(data, size);
  length_ += size;
}

bool PayloadWriter::SameStored(const Run& run, const Bytes& stored, const uint8_t* raw,
                               size_t rawLength) {
  const bool asIs = run.form == Form::kRaw;
  const uint8_t* want = asIs ? raw : stored.data();
  const size_t wantLength = asIs ? rawLength : stored.size();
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

PayloadWriter::~PayloadWriter() {
  // Jobs still running own everything they touch; wait for them anyway,
  // so that no thread outlives the writer.
  for (auto& f : pending_)
    if (f.valid()) f.wait();
}

// Threads that make a sourced record's pieces: each holds a piece, its
// base's bytes around it and a frame's room (16 MiB), and a context from
// the pool; two at the best level take 200 MiB, a third would pass the
// build's 256 MiB.
constexpr unsigned kSourcedThreads = 2;

void PayloadWriter::UseThreads(unsigned threads) {
  if (threads <= 1) return;
  pool_ = std::make_unique<WorkPool>(threads);
  sourcedPool_ = std::make_unique<WorkPool>(std::min(threads, kSourcedThreads));
}

PayloadWriter::Encoded PayloadWriter::Encode(PayloadRecord r, Options o, WorkPool* pieces) {
  if (r.source) return EncodeSourced(std::move(r), o, pieces);
  Encoded e;
  e.digest = Sha256Of(r.data.data(), r.data.size());
  // The smallest stored form: as it is, deflated where that saves enough
  // to pay for decoding, or the change from the base. Deflate is not even
  // tried where the delta is under a quarter of the data: it never comes
  // near that on data the base does not already hold.
  if (o.checked && o.compress) {
    std::optional<Bytes> delta;
    if (r.base && !r.resize && !r.data.empty() && r.baseData.size() == r.data.size())
      delta = EncodeDelta(r.baseData.data(), r.data.data(), r.data.size(), pieces);
    if (!delta || delta->size() > r.data.size() / 4) {
      e.stream = CompressedIfWorthIt(r.data.data(), r.data.size());
      if (e.stream) e.form = Form::kDeflate;
    }
    if (delta && (o.alwaysDelta || delta->size() < (e.stream ? e.stream->size() : r.data.size()))) {
      e.stream = std::move(delta);
      e.form = Form::kDelta;
    }
  }
  // Many small changes cost less in a delta group, which has no row and
  // no base check of its own per record: a member costs its script's
  // share of the group's frame and a 16-byte row, a record of its own
  // its stored bytes, 32 bytes of table and 68 of base check.
  // The group's base digest is taken from the base bytes: only where they
  // are the base the record names.
  if (o.checked && o.compress && o.deltaGroups && !o.alwaysDelta && r.base && !r.resize &&
      !r.data.empty() && r.baseData.size() == r.data.size() &&
      Sha256Of(r.baseData.data(), r.baseData.size()) == *r.base) {
    const size_t own = (e.stream ? e.stream->size() : r.data.size()) + 100;
    auto script = MakeDeltaScript(r.baseData.data(), r.data.data(), r.data.size(),
                                  std::min<size_t>(own * 64, kMaxDeltaGroupMemberScript));
    // Scripts compress better together than alone: a thirty-second off.
    // Where the script alone comes near the record's own form, the group
    // decides once it is full, trying it with and without.
    const size_t cost = script ? GroupCostOf(*script) : 0;
    if (script && cost * 7 / 8 + kDeltaGroupRowLength < own) {
      e.doubtful = cost * 31 / 32 + kDeltaGroupRowLength >= own;
      e.script = std::move(script);
      e.record = std::move(r);
      return e;
    }
  }
  // The base's bytes are not needed any more.
  Bytes().swap(r.baseData);
  e.record = std::move(r);
  return e;
}

// Records waiting for their turn hold their data: a few per thread, and
// never much more than a few hundred MiB.
constexpr uint64_t kPendingBytes = uint64_t{256} << 20;

void PayloadWriter::PlaceReady(size_t keep, uint64_t keepBytes) {
  while (pending_.size() > keep || (!pending_.empty() && pendingBytes_ > keepBytes)) {
    Encoded e = pending_.front().get();
    pending_.pop_front();
    pendingBytes_ -= pendingSizes_.front();
    pendingSizes_.pop_front();
    Place(e);
  }
}

void PayloadWriter::Add(PayloadRecord r) {
  const Options options{checked_, compress_, alwaysDelta_, deltaGroups_, keepSourced_};
  if (!pool_) {
    Place(Encode(std::move(r), options, nullptr));
    return;
  }
  // A record of more than one piece is compressed piece by piece on the
  // pool, the others a whole record per job.
  if (r.Length() > kDeltaPieceLength) {
    PlaceReady(0);
    WorkPool* pieces = r.source ? sourcedPool_.get() : pool_.get();
    Place(Encode(std::move(r), options, pieces));
    return;
  }
  const uint64_t bytes = r.data.size() + r.baseData.size();
  pending_.push_back(pool_->Run<Encoded>([options, rec = std::move(r)]() mutable {
    return Encode(std::move(rec), options, nullptr);
  }));
  pendingSizes_.push_back(bytes);
  pendingBytes_ += bytes;
  // Jobs differ a lot in size: a few per thread in flight keep every
  // thread busy behind a slow one (the bytes they hold stay bounded).
  PlaceReady(8 * size_t{pool_->threads()}, kPendingBytes);
}

namespace {

void AppendRow(Bytes& rows, const PayloadRecord& r, size_t scriptLength) {
  rows.push_back(static_cast<uint8_t>(r.partNumber));
  rows.push_back(static_cast<uint8_t>(r.type));
  rows.push_back(0);
  rows.push_back(0);
  PutLe32(rows, r.entryIndex);
  PutLe32(rows, static_cast<uint32_t>(r.data.size()));
  PutLe32(rows, static_cast<uint32_t>(scriptLength));
}

}  // namespace

PayloadWriter::Group::Group() = default;

void PayloadWriter::AddToGroup(const Encoded& e) {
  const PayloadRecord& r = e.record;
  if (group_ &&
      (group_->content + kDeltaGroupRowLength + e.script->size() > kMaxDeltaGroupContent ||
       group_->members + group_->doubtful.size() == kMaxDeltaGroupMembers))
    PlaceGroup();
  if (!group_) {
    // The group runs where its first member came: records keep about the
    // order they were given in.
    group_.emplace();
    group_->row = table_.size();
    table_.emplace_back();
  }
  Group& g = *group_;
  g.content += kDeltaGroupRowLength + e.script->size();
  if (e.doubtful) {
    g.doubtful.push_back(e);
    return;
  }
  AppendRow(g.rows, r, e.script->size());
  g.scripts.insert(g.scripts.end(), e.script->begin(), e.script->end());
  if (g.againstBases && g.bases.size() + r.data.size() > kMaxDeltaPrefixGroupContent) {
    g.againstBases = false;
    Bytes().swap(g.prefixRows);
    Bytes().swap(g.bases);
    Bytes().swap(g.results);
  }
  if (g.againstBases) {
    AppendRow(g.prefixRows, r, 0);
    g.bases.insert(g.bases.end(), r.baseData.begin(), r.baseData.end());
    g.results.insert(g.results.end(), r.data.begin(), r.data.end());
  }
  g.base.Update(r.baseData.data(), r.baseData.size());
  g.applied.Update(r.data.data(), r.data.size());
  ++g.members;
  CountMember(r);
}

void PayloadWriter::CountMember(const PayloadRecord& r) {
  ++summary_.records;
  ++summary_.deltaRecords;
  ++summary_.baseChecks;
  ++summary_.groupMembers;
  summary_.motionRecords += r.type == PATCH_TYPE_MOTION;
  summary_.recordDataBytes += r.data.size();
  summary_.distinctDataBytes += r.data.size();
}

Bytes PayloadWriter::GroupBlock(const Group& g, bool withDoubtful) {
  Bytes content = g.rows;
  Bytes scripts = g.scripts;
  Sha256 base = g.base, applied = g.applied;
  uint32_t members = g.members;
  if (withDoubtful) {
    for (const Encoded& d : g.doubtful) {
      AppendRow(content, d.record, d.script->size());
      scripts.insert(scripts.end(), d.script->begin(), d.script->end());
      base.Update(d.record.baseData.data(), d.record.baseData.size());
      applied.Update(d.record.data.data(), d.record.data.size());
      ++members;
    }
  }
  if (members == 0) return {};
  content.insert(content.end(), scripts.begin(), scripts.end());
  return EncodeDeltaGroupBlock(members, base.Finish(), applied.Finish(), content);
}

Bytes PayloadWriter::PrefixGroupBlock(const Group& g, bool withDoubtful, size_t scripted) {
  if (!g.againstBases) return {};
  Bytes rows = g.prefixRows, bases = g.bases, results = g.results;
  Sha256 base = g.base, applied = g.applied;
  uint32_t members = g.members;
  if (withDoubtful) {
    for (const Encoded& d : g.doubtful) {
      const PayloadRecord& r = d.record;
      if (bases.size() + r.data.size() > kMaxDeltaPrefixGroupContent) return {};
      AppendRow(rows, r, 0);
      bases.insert(bases.end(), r.baseData.begin(), r.baseData.end());
      results.insert(results.end(), r.data.begin(), r.data.end());
      base.Update(r.baseData.data(), r.baseData.size());
      applied.Update(r.data.data(), r.data.size());
      ++members;
    }
  }
  // Scripts of a sixty-fourth of the content are small changes: the
  // bases' bytes around them are not worth a level-19 pass.
  if (members == 0 || uint64_t{scripted} * 64 < results.size()) return {};
  return EncodeDeltaPrefixGroupBlock(members, base.Finish(), applied.Finish(), rows, bases,
                                     results);
}

void PayloadWriter::PlaceGroup() {
  if (!group_) return;
  Group g = std::move(*group_);
  group_.reset();
  // The smaller of the two forms, for the members with and without the
  // doubtful ones.
  const auto smallest = [&g](bool withDoubtful, bool& againstBases) {
    Bytes scripts = GroupBlock(g, withDoubtful);
    Bytes prefix = PrefixGroupBlock(g, withDoubtful, scripts.size());
    againstBases = !prefix.empty() && prefix.size() < scripts.size();
    return againstBases ? prefix : scripts;
  };
  bool againstBases = false;
  Bytes block = smallest(true, againstBases);
  if (!g.doubtful.empty()) {
    // The doubtful members as records of their own, if that is smaller.
    bool sureAgainstBases = false;
    Bytes sure = smallest(false, sureAgainstBases);
    uint64_t apart = sure.empty() ? 0 : sure.size() + sizeof(PatchRecord);
    for (const Encoded& d : g.doubtful)
      apart += (d.stream ? d.stream->size() : d.record.data.size()) + sizeof(PatchRecord) +
               kBaseCheckEntryLength;
    if (apart < block.size() + sizeof(PatchRecord)) {
      block = std::move(sure);
      againstBases = sureAgainstBases;
      for (const Encoded& d : g.doubtful) PlaceOwn(d);
      g.doubtful.clear();
    }
  }
  for (const Encoded& d : g.doubtful) CountMember(d.record);
  if (block.empty()) {
    // No member stayed: its row goes, and the rows behind it move up.
    table_.erase(table_.begin() + static_cast<ptrdiff_t>(g.row));
    for (BaseCheck& c : baseChecks_)
      if (c.record > g.row) --c.record;
    return;
  }
  PatchRecord& rec = table_[g.row];
  SealDeltaGroupRecord(rec, static_cast<uint32_t>(imageLength_ + length_), block.data(),
                       block.size(), againstBases);
  Append(block.data(), block.size());
  summary_.storedDataBytes += block.size();
  ++summary_.deltaGroups;
}

void PayloadWriter::Place(const Encoded& e) {
  if (e.record.source)
    PlaceSourced(e);
  else if (e.script)
    AddToGroup(e);
  else
    PlaceOwn(e);
}

void PayloadWriter::PlaceOwn(const Encoded& e) {
  const PayloadRecord& r = e.record;
  const Sha256Digest& digest = e.digest;
  const std::optional<Bytes>& stream = e.stream;
  const Form form = e.form;
  std::vector<Run>& candidates = runs_[{digest, r.data.size()}];
  const Run* run = nullptr;
  for (const Run& c : candidates) {
    if (c.form == form && SameStored(c, stream ? *stream : Bytes(), r.data.data(), r.data.size())) {
      run = &c;
      break;
    }
  }
  const uint8_t* stored = stream ? stream->data() : r.data.data();
  const size_t storedLength = stream ? stream->size() : r.data.size();
  if (!run) {
    Run fresh;
    fresh.at = length_;
    fresh.form = form;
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
  if (run->form == Form::kDelta)
    SealDeltaRecord(rec, stored, storedLength);
  else if (run->form == Form::kDeflate)
    SealCompressedRecord(rec, stored, storedLength, r.resize);
  else if (checked_)
    SealCheckedRecord(rec, stored, storedLength, r.resize);
  summary_.compressedRecords += run->form == Form::kDeflate;
  summary_.deltaRecords += run->form == Form::kDelta;
  summary_.baseChecks += r.base.has_value();
  if (checked_ && r.base && !r.data.empty())
    baseChecks_.push_back({static_cast<uint32_t>(table_.size()), *r.base, digest});
  table_.push_back(rec);
  ++summary_.records;
  summary_.motionRecords += r.type == PATCH_TYPE_MOTION;
  summary_.recordDataBytes += r.data.size();
}

void PayloadWriter::Finish(const PatchMetadata& metadata) {
  PlaceReady(0);
  PlaceGroup();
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
         std::equal(PATCH_MAGIC, PATCH_MAGIC + PATCH_MAGIC_LENGTH, file.end() - PATCH_MAGIC_LENGTH);
}

void WritePatchExecutable(const std::filesystem::path& patcher, const Payload& payload,
                          const std::filesystem::path& output) {
  // All offsets in the payload build on this length, so the patcher must not change before
  // WriteExecutableWithTail reads it.
  const uint64_t imageLength = std::filesystem::file_size(patcher);
  WriteExecutableWithTail(patcher, payload.Build(imageLength), output);
}

}  // namespace authoring
