/*
 * Turns undo records into journal bytes and reads them back. EncodeRecord streams the fixed
 * fields, the name and the saved ranges through a PieceWriter, which hashes the body on the way to
 * the sink, so the checksum is known only once everything has passed. The seal and end functions
 * build and check the small pieces that are written around the body later. DecodeCheckedRecord
 * walks the same layout in the other direction and can leave the saved bytes in the file;
 * ReadSaved then fetches them, and LoadSavedBytes cuts the tie to the file.
 */
#include "journal/undo_record.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "hash/file_range_hash.h"
#include "hash/little_endian.h"
#include "journal/state_hash.h"
#include "platform/memory.h"

using namespace undo_layout;

namespace {

// Adding 7 and clearing the low three bits rounds up: 13 becomes 20, then 16, while 16 becomes 23
// and falls back to 16.
constexpr uint64_t PadTo8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

// Gathers the record's bytes into pieces of CFile::kIoChunk for the sink, and
// takes the body checksum on the way. The buffer is no larger than the
// record and not zeroed first: every byte the sink gets was put there.
class PieceWriter {
 public:
  // The lower bound of 1 keeps the buffer from being empty, since Put and Room need free space to
  // make progress.
  PieceWriter(RecordSink& sink, uint32_t version, uint64_t length)
      : sink_(sink),
        capacity_(static_cast<uint32_t>(std::clamp<uint64_t>(length, 1, CFile::kIoChunk))),
        buffer_(platform::Allocate<uint8_t>(capacity_)),
        checksum_(version) {}

  // Took empties the buffer as soon as it is full, so there is free space at the top of each pass
  // and n is never 0 here.
  void Put(const uint8_t* data, uint64_t count) {
    while (count > 0) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, capacity_ - fill_));
      std::memcpy(buffer_.get() + fill_, data, n);
      Took(n);
      data += n;
      count -= n;
    }
  }
  // At most 8, the size of kZeros; the callers pass padding of 0 to 7 bytes.
  void Zeros(uint64_t count) {
    static constexpr uint8_t kZeros[8] = {};
    Put(kZeros, count);
  }
  // Room for up to `max` bytes placed straight into the buffer; Took() then.
  uint8_t* Room(uint32_t max, uint32_t& n) {
    // May be less than `max` when the buffer is nearly full, so the caller has to loop on `n`.
    n = std::min(max, capacity_ - fill_);
    return buffer_.get() + fill_;
  }
  // Accounts for n bytes already lying at fill_. They are hashed before fill_ moves on and before
  // Emit hands the buffer over. Only bytes from kBodyAt on count: when the first piece is the 272
  // fixed bytes, skip is 144 and the last 128 are hashed.
  void Took(uint32_t n) {
    const uint8_t* p = buffer_.get() + fill_;
    if (position_ + n > kBodyAt) {
      const uint64_t skip = position_ >= kBodyAt ? 0 : kBodyAt - position_;
      checksum_.Update(p + skip, n - skip);
    }
    position_ += n;
    fill_ += n;
    if (fill_ == capacity_) Emit();
  }
  // Hands over what is left in the buffer, then closes the hash, so it is called once, after the
  // last byte.
  JournalDigest Finish() {
    Emit();
    return checksum_.Finish();
  }

 private:
  void Emit() {
    if (fill_ > 0) sink_.Put(buffer_.get(), fill_);
    fill_ = 0;
  }

  RecordSink& sink_;
  // Has to stay declared before buffer_, whose initializer reads it: members are initialized in
  // order of declaration.
  uint32_t capacity_;
  platform::Array<uint8_t> buffer_;
  uint32_t fill_ = 0;
  uint64_t position_ = 0;
  JournalHash checksum_;
};

}  // namespace

// The assert compares by subtraction, so a large `from` plus `count` cannot wrap round and pass.
// The early return also keeps memcpy away from the null pointer an empty vector may give.
void ReadSaved(const SavedRange& range, uint64_t from, uint8_t* out, uint32_t count) {
  assert(from <= range.Length() && count <= range.Length() - from);
  if (count == 0) return;
  if (range.in == nullptr) {
    std::memcpy(out, range.bytes.data() + from, count);
    return;
  }
  range.in->ReadExactlyAt(range.at + from, out, count);
}

void LoadSavedBytes(UndoRecord& record) {
  for (SavedRange& range : record.ranges) {
    if (range.in == nullptr) continue;
    range.bytes.resize(static_cast<size_t>(range.length));
    range.in->ReadExactlyAt(range.at, range.bytes.data(), range.length);
    // From here on Length() goes by bytes.size(), so this may only happen once the bytes are in;
    // the file may then change or close.
    range.in = nullptr;
    range.at = range.length = 0;
  }
}

RecordShape ShapeOf(const UndoRecord& record) {
  RecordShape shape;
  shape.version = record.version;
  shape.lengths = record.lengths;
  for (const SavedRange& range : record.ranges) shape.ranges.push_back(range.Range());
  return shape;
}

// Has to agree byte for byte with what EncodeRecord puts out, because the value is stored in the
// record and decoding compares it. A 13-byte name and one saved index record give 272 + 16 + 24 +
// 32 = 344.
uint64_t EncodedLength(const UndoRecord& record) {
  uint64_t length = kFixedLength + PadTo8(record.patchName.size());
  for (const SavedRange& range : record.ranges)
    length += kRangeHeaderLength + PadTo8(range.Length());
  return length;
}

// The sink sees zeros where the checksum belongs. That field lies before kBodyAt, outside the
// bytes it covers, so the caller can fill it in afterwards with the returned value, as
// EncodeUndoRecord does.
JournalDigest EncodeRecord(const UndoRecord& record, RecordSink& sink, StateHasher* before) {
  assert(IsKnownJournalVersion(record.version));
  PieceWriter out(sink, record.version, EncodedLength(record));
  uint8_t fixed[kFixedLength] = {};
  // Seal, after-hash and end check stay zero; the checksum goes in last.
  StoreLe32(fixed + kStateAt, kStateOpen);
  StoreLe64(fixed + kLengthAt, EncodedLength(record));
  StoreLe64(fixed + kTimeAt, record.time);
  std::copy(record.patchHash.begin(), record.patchHash.end(), fixed + kPatchHashAt);
  for (unsigned f = 0; f < kArchiveFileCount; ++f)
    StoreLe64(fixed + kLengthsAt + 8 * f, record.lengths[f]);
  std::copy(record.indexHash.begin(), record.indexHash.end(), fixed + kIndexHashAt);
  StoreLe32(fixed + kNameLengthAt, static_cast<uint32_t>(record.patchName.size()));
  StoreLe32(fixed + kRangeCountAt, static_cast<uint32_t>(record.ranges.size()));
  out.Put(fixed, sizeof fixed);
  out.Put(reinterpret_cast<const uint8_t*>(record.patchName.data()), record.patchName.size());
  out.Zeros(PadTo8(record.patchName.size()) - record.patchName.size());
  for (const SavedRange& range : record.ranges) {
    const uint64_t length = range.Length();
    // Zeroed because the last four bytes are not set below, and DecodeCheckedRecord refuses a
    // range where they are not zero.
    uint8_t header[kRangeHeaderLength] = {};
    StoreLe64(header, range.offset);
    StoreLe64(header + 8, length);
    StoreLe32(header + 16, range.file);
    out.Put(header, sizeof header);
    // The state hasher gets the range's length and saved bytes only; the header and the padding go
    // to the journal alone.
    if (before != nullptr) before->BeginRange(length);
    // Straight into the buffer: the saved bytes are never copied whole.
    for (uint64_t done = 0; done < length;) {
      uint32_t n = 0;
      // With 100 bytes free in the buffer and a range of 250, the first pass takes 100 and Took
      // empties the buffer; the next pass takes the other 150 if the buffer holds that many.
      const auto want = static_cast<uint32_t>(std::min<uint64_t>(length - done, CFile::kIoChunk));
      uint8_t* room = out.Room(want, n);
      ReadSaved(range, done, room, n);
      if (before != nullptr) before->RangeBytes(room, n);
      out.Took(n);
      done += n;
    }
    if (before != nullptr) before->EndRange();
    out.Zeros(PadTo8(length) - length);
  }
  return out.Finish();
}

std::vector<uint8_t> EncodeUndoRecord(const UndoRecord& record) {
  struct Memory : RecordSink {
    std::vector<uint8_t> bytes;
    void Put(const uint8_t* data, uint32_t count) override {
      bytes.insert(bytes.end(), data, data + count);
    }
  } memory;
  memory.bytes.reserve(static_cast<size_t>(EncodedLength(record)));
  const JournalDigest checksum = EncodeRecord(record, memory, nullptr);
  std::copy(checksum.begin(), checksum.end(), memory.bytes.begin() + kChecksumAt);
  // A member of a local object is not moved out by a plain return, so without the move the whole
  // record would be copied.
  return std::move(memory.bytes);
}

// The check covers the magic, the length and the checksum, so it is computed after all three are
// in place. The bytes behind it stay zero, which ReadSeal insists on.
std::array<uint8_t, kSealLength> MakeSeal(uint64_t length, const JournalDigest& checksum) {
  std::array<uint8_t, kSealLength> seal{};
  std::memcpy(seal.data(), kSealMagic, sizeof kSealMagic);
  StoreLe64(seal.data() + 8, length);
  std::memcpy(seal.data() + 16, checksum.data(), checksum.size());
  const JournalDigest check = Sha256Of(seal.data(), kSealCheckAt);
  std::memcpy(seal.data() + kSealCheckAt, check.data(), 8);
  return seal;
}

// A seal still all zeros already fails at the magic. The length returned is only what the seal
// says; nothing here compares it with the file.
std::optional<Seal> ReadSeal(const uint8_t* bytes) {
  if (std::memcmp(bytes, kSealMagic, sizeof kSealMagic) != 0) return std::nullopt;
  const JournalDigest check = Sha256Of(bytes, kSealCheckAt);
  if (std::memcmp(bytes + kSealCheckAt, check.data(), 8) != 0) return std::nullopt;
  for (uint64_t i = kSealCheckAt + 8; i < kSealLength; ++i)
    if (bytes[i] != 0) return std::nullopt;
  Seal seal;
  seal.length = LoadLe64(bytes + 8);
  std::memcpy(seal.checksum.data(), bytes + 16, seal.checksum.size());
  return seal;
}

JournalDigest EndDigests(uint32_t version, const JournalDigest& afterHash,
                         const JournalDigest& patchDigest) {
  if (!PatchDigestAtEnd(version)) return afterHash;
  // Both are 128-bit digests there: their second halves are zeros.
  assert(std::all_of(afterHash.begin() + kHalfDigestLength, afterHash.end(),
                     [](uint8_t b) { return b == 0; }));
  JournalDigest end{};
  std::copy(afterHash.begin(), afterHash.begin() + kHalfDigestLength, end.begin());
  // The offset is 120 - 104 = 16, so the two 16-byte halves fill the 32 bytes without a gap.
  std::copy(patchDigest.begin(), patchDigest.begin() + kHalfDigestLength,
            end.begin() + (kEndPatchDigestAt - kAfterHashAt));
  return end;
}

void SplitEndDigests(uint32_t version, const uint8_t* end, JournalDigest& afterHash,
                     JournalDigest& patchDigest) {
  // Cleared first because format 4 fills only 16 bytes of each, and EndDigests asserts that the
  // rest of the after-hash is zero.
  afterHash = {};
  patchDigest = {};
  if (!PatchDigestAtEnd(version)) {
    std::memcpy(afterHash.data(), end, afterHash.size());
    return;
  }
  std::memcpy(afterHash.data(), end, kHalfDigestLength);
  std::memcpy(patchDigest.data(), end + (kEndPatchDigestAt - kAfterHashAt), kHalfDigestLength);
}

// Hashing the body checksum along with the digests ties the end to its own record: the same
// digests behind another body give another check.
std::array<uint8_t, 8> EndCheck(const JournalDigest& checksum, const JournalDigest& endDigests) {
  Sha256 h;
  h.Update(checksum.data(), checksum.size());
  h.Update(endDigests.data(), endDigests.size());
  const JournalDigest d = h.Finish();
  std::array<uint8_t, 8> check;
  std::copy(d.begin(), d.begin() + 8, check.begin());
  return check;
}

// `at` is the position within the record, and each bound is tested by subtracting from what is
// left, so that huge stored lengths cannot wrap round. `problem` is set only on failure.
std::optional<UndoRecord> DecodeCheckedRecord(CFile& file, uint32_t version, uint64_t start,
                                              uint64_t length, bool leaveInFile,
                                              std::string& problem) {
  if (length < kFixedLength) {
    problem = "record is shorter than its fixed fields";
    return std::nullopt;
  }
  uint8_t fixed[kFixedLength];
  file.ReadExactlyAt(start, fixed, kFixedLength);
  UndoRecord record;
  record.version = version;
  record.time = LoadLe64(fixed + kTimeAt);
  std::memcpy(record.patchHash.data(), fixed + kPatchHashAt, 32);
  for (unsigned f = 0; f < kArchiveFileCount; ++f)
    record.lengths[f] = LoadLe64(fixed + kLengthsAt + 8 * f);
  std::memcpy(record.indexHash.data(), fixed + kIndexHashAt, 32);
  const uint64_t nameLength = LoadLe32(fixed + kNameLengthAt);
  const uint32_t rangeCount = LoadLe32(fixed + kRangeCountAt);
  uint64_t at = kFixedLength;
  if (LoadLe64(fixed + kLengthAt) != length || nameLength > length - at) {
    problem = "record length does not match its contents";
    return std::nullopt;
  }
  record.patchName.resize(static_cast<size_t>(nameLength));
  file.ReadExactlyAt(start + at, reinterpret_cast<uint8_t*>(record.patchName.data()), nameLength);
  // The padding may carry `at` up to 7 bytes past the end: a 277-byte record with a 5-byte name
  // gives 280. The first test in the loop catches that, or the last one when there are no ranges.
  at += PadTo8(nameLength);
  // Each pass needs a whole header's worth of bytes left, so a count that is too high stops at the
  // record's end.
  for (uint32_t r = 0; r < rangeCount; ++r) {
    if (at > length || length - at < kRangeHeaderLength) {
      problem = "saved range runs past the record";
      return std::nullopt;
    }
    uint8_t header[kRangeHeaderLength];
    file.ReadExactlyAt(start + at, header, sizeof header);
    SavedRange range;
    range.offset = LoadLe64(header);
    const uint64_t rangeLength = LoadLe64(header + 8);
    range.file = LoadLe32(header + 16);
    // Has to come before `file` is used as an index into the lengths.
    if (range.file >= kArchiveFileCount || LoadLe32(header + 20) != 0) {
      problem = "saved range names no archive file";
      return std::nullopt;
    }
    at += kRangeHeaderLength;
    if (rangeLength > length - at) {
      problem = "saved range runs past the record";
      return std::nullopt;
    }
    // Only bytes the file held before the run are ever saved.
    const uint64_t fileLength = record.lengths[range.file];
    // In a file of 128 bytes, 32 bytes at offset 96 just fit; at 97 only 31 are left and the range
    // is refused.
    if (range.offset > fileLength || rangeLength > fileLength - range.offset) {
      problem = "saved range lies outside its file";
      return std::nullopt;
    }
    if (leaveInFile) {
      range.in = &file;
      range.at = start + at;
      range.length = rangeLength;
    } else {
      range.bytes.resize(static_cast<size_t>(rangeLength));
      file.ReadExactlyAt(start + at, range.bytes.data(), rangeLength);
    }
    at += PadTo8(rangeLength);
    record.ranges.push_back(std::move(range));
  }
  // The ranges must use up the record exactly; bytes left over are refused as well.
  if (at != length) {
    problem = "record length does not match its contents";
    return std::nullopt;
  }
  return record;
}
