#include "archive/undo_journal.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/folder.h"

namespace {

constexpr uint8_t kMagic[8] = {'P', 'T', 'C', 'H', 'U', 'N', 'D', 'O'};
constexpr uint32_t kVersion = 1;
constexpr uint64_t kFileHeaderLength = 16;

constexpr uint32_t kStateOpen = 0x4E45504F;  // "OPEN"
constexpr uint32_t kStateDone = 0x454E4F44;  // "DONE"

// Record layout.
constexpr uint64_t kAfterCheckAt = 4;
constexpr uint64_t kAfterHashAt = 8;
constexpr uint64_t kChecksumAt = 40;
constexpr uint64_t kCheckedFrom = 72;  // the checksum covers from here on
constexpr uint64_t kFixedLength = 168;
constexpr uint64_t kRangeHeaderLength = 24;

constexpr uint64_t PadTo8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

// A state word that a failed rewrite left part "OPEN", part "DONE": the
// run was being marked finished, so it counts as still open. No damage of
// a single bit or byte turns one word into such a mix.
bool IsTornState(uint32_t state) {
  for (int i = 0; i < 4; ++i) {
    const uint32_t b = (state >> (8 * i)) & 0xFF;
    if (b != ((kStateOpen >> (8 * i)) & 0xFF) && b != ((kStateDone >> (8 * i)) & 0xFF)) return false;
  }
  return true;
}

constexpr uint32_t kChunk = kJournalChunk;

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t Le64(const uint8_t* p) { return Le32(p) | (uint64_t{Le32(p + 4)} << 32); }

void StoreLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void StoreLe64(uint8_t* p, uint64_t v) {
  StoreLe32(p, static_cast<uint32_t>(v));
  StoreLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

std::array<uint8_t, 4> EndCheck(const Sha256Digest& checksum, const Sha256Digest& afterHash) {
  Sha256 h;
  h.Update(checksum.data(), checksum.size());
  h.Update(afterHash.data(), afterHash.size());
  const Sha256Digest d = h.Finish();
  return {d[0], d[1], d[2], d[3]};
}

}  // namespace

void ReadExactly(CFile& file, uint64_t at, uint8_t* buffer, uint64_t length) {
  file.Seek(static_cast<int64_t>(at), CFile::begin);
  while (length > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(length, kChunk));
    if (file.Read(buffer, piece) != piece)
      throw CFileException(CFileException::endOfFile, 0, file.GetFilePath());
    buffer += piece;
    length -= piece;
  }
}

void ReadSaved(const SavedRange& range, uint64_t from, uint8_t* out, uint32_t count) {
  if (count == 0) return;
  if (range.in == nullptr) {
    std::memcpy(out, range.bytes.data() + from, count);
    return;
  }
  ReadExactly(*range.in, range.at + from, out, count);
}

void LoadSavedBytes(UndoRecord& record) {
  for (SavedRange& range : record.ranges) {
    if (range.in == nullptr) continue;
    range.bytes.resize(static_cast<size_t>(range.length));
    ReadExactly(*range.in, range.at, range.bytes.data(), range.length);
    range.in = nullptr;
    range.at = range.length = 0;
  }
}

namespace {

void WriteAll(CFile& file, uint64_t at, const uint8_t* data, uint64_t length) {
  file.Seek(static_cast<int64_t>(at), CFile::begin);
  while (length > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(length, kChunk));
    file.Write(data, piece);
    data += piece;
    length -= piece;
  }
}

uint64_t EncodedLength(const UndoRecord& record) {
  uint64_t length = kFixedLength + PadTo8(record.patchName.size());
  for (const SavedRange& range : record.ranges) length += kRangeHeaderLength + PadTo8(range.Length());
  return length;
}

// A record's bytes as the journal stores them, from its first byte to its
// last, handed to `sink` in pieces of kChunk bytes (the last one shorter),
// with zeros where the checksum goes. Returns the checksum; feeds
// `before`, when given, the record's StateHashBefore.
class RecordEncoder {
 public:
  using Sink = std::function<void(const uint8_t* data, uint32_t count)>;
  explicit RecordEncoder(Sink sink) : sink_(std::move(sink)), buffer_(kChunk) {}

  Sha256Digest Encode(const UndoRecord& record, Sha256* before) {
    uint8_t fixed[kFixedLength] = {};
    StoreLe32(fixed, kStateOpen);  // end check and after-hash stay zero until the run is done
    StoreLe64(fixed + kCheckedFrom, EncodedLength(record));
    StoreLe64(fixed + 80, record.time);
    std::copy(record.patchHash.begin(), record.patchHash.end(), fixed + 88);
    for (unsigned f = 0; f < kArchiveFileCount; ++f) StoreLe64(fixed + 120 + 8 * f, record.lengths[f]);
    StoreLe32(fixed + 160, static_cast<uint32_t>(record.patchName.size()));
    StoreLe32(fixed + 164, static_cast<uint32_t>(record.ranges.size()));
    Put(fixed, sizeof fixed);
    Put(reinterpret_cast<const uint8_t*>(record.patchName.data()), record.patchName.size());
    Zeros(PadTo8(record.patchName.size()) - record.patchName.size());
    if (before != nullptr)
      for (uint64_t length : record.lengths) before->UpdateLe64(length);
    for (const SavedRange& range : record.ranges) {
      const uint64_t length = range.Length();
      uint8_t header[kRangeHeaderLength] = {};
      StoreLe64(header, range.offset);
      StoreLe64(header + 8, length);
      StoreLe32(header + 16, range.file);
      Put(header, sizeof header);
      if (before != nullptr) before->UpdateLe64(length);
      // Straight into the buffer: the saved bytes are never copied whole.
      for (uint64_t done = 0; done < length;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - done, kChunk - fill_));
        ReadSaved(range, done, buffer_.data() + fill_, n);
        if (before != nullptr) before->Update(buffer_.data() + fill_, n);
        Took(n);
        done += n;
      }
      Zeros(PadTo8(length) - length);
    }
    Emit();
    return checksum_.Finish();
  }

 private:
  void Put(const uint8_t* data, uint64_t count) {
    while (count > 0) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, kChunk - fill_));
      std::memcpy(buffer_.data() + fill_, data, n);
      Took(n);
      data += n;
      count -= n;
    }
  }
  void Zeros(uint64_t count) {
    static constexpr uint8_t kZeros[8] = {};
    Put(kZeros, count);
  }
  // `n` bytes were placed at the fill mark.
  void Took(uint32_t n) {
    const uint8_t* p = buffer_.data() + fill_;
    // The checksum covers the record from kCheckedFrom on.
    if (position_ + n > kCheckedFrom) {
      const uint64_t skip = position_ >= kCheckedFrom ? 0 : kCheckedFrom - position_;
      checksum_.Update(p + skip, n - skip);
    }
    position_ += n;
    fill_ += n;
    if (fill_ == kChunk) Emit();
  }
  void Emit() {
    if (fill_ > 0) sink_(buffer_.data(), fill_);
    fill_ = 0;
  }

  Sink sink_;
  std::vector<uint8_t> buffer_;
  uint32_t fill_ = 0;
  uint64_t position_ = 0;
  Sha256 checksum_;
};

// The bytes of one record read in order, in pieces of at most kChunk, with
// its checksum taken on the way.
class RecordReader {
 public:
  // `fixed` holds the record's first kFixedLength bytes, read already.
  RecordReader(CFile& file, uint64_t start, uint64_t length, const uint8_t* fixed,
               std::vector<uint8_t>& scratch)
      : file_(file), start_(start), length_(length), scratch_(scratch) {
    checksum_.Update(fixed + kCheckedFrom, kFixedLength - kCheckedFrom);
    position_ = kFixedLength;
  }

  // Reads on to the record's byte `to` (at most its end), copying to `out`
  // when given.
  void ReadTo(uint64_t to, uint8_t* out) {
    to = std::min(to, length_);
    while (position_ < to) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(to - position_, kChunk));
      uint8_t* into = out;
      if (into == nullptr) {
        scratch_.resize(kChunk);
        into = scratch_.data();
      }
      ReadExactly(file_, start_ + position_, into, n);
      checksum_.Update(into, n);
      position_ += n;
      if (out != nullptr) out += n;
    }
  }
  Sha256Digest Checksum() {
    ReadTo(length_, nullptr);
    return checksum_.Finish();
  }

 private:
  CFile& file_;
  uint64_t start_;
  uint64_t length_;
  uint64_t position_;
  std::vector<uint8_t>& scratch_;
  Sha256 checksum_;
};

// Decodes the record `reader` reads, whatever its checksum; nullopt when
// its fields do not fit. Leaves the reader anywhere in the record.
std::optional<UndoRecord> DecodeRecord(RecordReader& reader, const uint8_t* fixed,
                                       uint64_t length, SavedBytes saved, CFile& file,
                                       uint64_t start, std::string& problem) {
  UndoRecord record;
  record.time = Le64(fixed + 80);
  std::memcpy(record.patchHash.data(), fixed + 88, 32);
  for (unsigned f = 0; f < kArchiveFileCount; ++f) record.lengths[f] = Le64(fixed + 120 + 8 * f);
  const uint64_t nameLength = Le32(fixed + 160);
  const uint32_t rangeCount = Le32(fixed + 164);
  uint64_t at = kFixedLength;
  if (nameLength > length - at) {
    problem = "file name runs past the record";
    return std::nullopt;
  }
  record.patchName.resize(static_cast<size_t>(nameLength));
  reader.ReadTo(at + nameLength, reinterpret_cast<uint8_t*>(record.patchName.data()));
  at += PadTo8(nameLength);
  for (uint32_t r = 0; r < rangeCount; ++r) {
    if (at > length || length - at < kRangeHeaderLength) {
      problem = "saved range runs past the record";
      return std::nullopt;
    }
    uint8_t header[kRangeHeaderLength];
    reader.ReadTo(at, nullptr);
    reader.ReadTo(at + kRangeHeaderLength, header);
    SavedRange range;
    range.offset = Le64(header);
    const uint64_t rangeLength = Le64(header + 8);
    range.file = Le32(header + 16);
    if (range.file >= kArchiveFileCount || Le32(header + 20) != 0) {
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
    if (range.offset > fileLength || rangeLength > fileLength - range.offset) {
      problem = "saved range lies outside its file";
      return std::nullopt;
    }
    if (saved == SavedBytes::kLoad) {
      range.bytes.resize(static_cast<size_t>(rangeLength));
      reader.ReadTo(at + rangeLength, range.bytes.data());
    } else {
      range.in = &file;
      range.at = start + at;
      range.length = rangeLength;
    }
    at += PadTo8(rangeLength);
    record.ranges.push_back(std::move(range));
  }
  if (at != length) {
    problem = "record length does not match its contents";
    return std::nullopt;
  }
  return record;
}

}  // namespace

std::vector<uint8_t> EncodeUndoRecord(const UndoRecord& record) {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(EncodedLength(record)));
  RecordEncoder encoder([&](const uint8_t* data, uint32_t count) {
    out.insert(out.end(), data, data + count);
  });
  const Sha256Digest checksum = encoder.Encode(record, nullptr);
  std::copy(checksum.begin(), checksum.end(), out.begin() + kChecksumAt);
  return out;
}

RecordShape ShapeOf(const UndoRecord& record) {
  RecordShape shape;
  shape.lengths = record.lengths;
  for (const SavedRange& range : record.ranges)
    shape.ranges.push_back({range.file, range.offset, range.Length()});
  return shape;
}

Sha256Digest StateHashBefore(const UndoRecord& record) {
  Sha256 h;
  for (uint64_t length : record.lengths) h.UpdateLe64(length);
  std::vector<uint8_t> piece;
  for (const SavedRange& range : record.ranges) {
    const uint64_t length = range.Length();
    h.UpdateLe64(length);
    if (range.in == nullptr) {
      h.Update(range.bytes.data(), range.bytes.size());
      continue;
    }
    for (uint64_t done = 0; done < length;) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - done, kChunk));
      piece.resize(n);
      ReadSaved(range, done, piece.data(), n);
      h.Update(piece.data(), n);
      done += n;
    }
  }
  return h.Finish();
}

JournalScan ScanJournal(CFile& file, SavedBytes saved) {
  JournalScan scan;
  scan.fileLength = file.GetLength();
  auto damaged = [&](std::string problem) {
    scan.error = JournalError::kDamaged;
    scan.problem = std::move(problem);
    scan.slots.clear();
    scan.last.reset();
    return scan;
  };
  // The records from the header on; stops at damage or at a record cut
  // while it was written.
  std::vector<uint8_t> scratch;  // one piece of a record, as it is checked
  auto scanRecords = [&] {
    auto fail = [&](std::string problem) { damaged(std::move(problem)); };
    uint64_t at = kFileHeaderLength;
    scan.validEnd = at;
    while (at < scan.fileLength) {
      const uint64_t remain = scan.fileLength - at;
      const std::string where = "record at byte " + std::to_string(at);
      uint8_t fixed[kFixedLength] = {};
      ReadExactly(file, at, fixed, std::min(remain, kFixedLength));
      const uint32_t state = Le32(fixed);
      const bool done = remain >= 4 && state == kStateDone;
      const uint64_t length = remain >= kCheckedFrom + 8 ? Le64(fixed + kCheckedFrom) : 0;
      const bool fits = remain >= kFixedLength && length >= kFixedLength && length % 8 == 0 &&
                        length <= remain;
      if (!fits) {
        // Only a record still being written can end short of its length.
        if (done) return fail(where + " is cut short");
        return;
      }
      const bool isLast = at + length == scan.fileLength;
      // One pass over the record: decoded while its checksum is taken.
      RecordReader reader(file, at, length, fixed, scratch);
      std::string problem;
      auto record = DecodeRecord(reader, fixed, length, saved, file, at, problem);
      const Sha256Digest sum = reader.Checksum();
      if (std::memcmp(sum.data(), fixed + kChecksumAt, sum.size()) != 0) {
        if (!done && isLast) return;  // cut while written
        return fail(where + " fails its checksum");
      }
      if (state != kStateDone && state != kStateOpen && !IsTornState(state))
        return fail(where + " has no valid state");
      if (!done && !isLast) return fail(where + " is unfinished but not the newest");
      JournalSlot slot;
      slot.offset = at;
      slot.length = length;
      slot.done = done;
      if (done) {
        Sha256Digest checksum;
        std::memcpy(checksum.data(), fixed + kChecksumAt, checksum.size());
        std::memcpy(slot.afterHash.data(), fixed + kAfterHashAt, slot.afterHash.size());
        const auto check = EndCheck(checksum, slot.afterHash);
        if (std::memcmp(check.data(), fixed + kAfterCheckAt, check.size()) != 0)
          return fail(where + " has a damaged end state");
      }
      if (!record) return fail(where + ": " + problem);
      scan.last = std::move(record);
      scan.slots.push_back(slot);
      at += length;
      scan.validEnd = at;
    }
  };

  uint8_t header[kFileHeaderLength] = {};
  const uint64_t headerBytes = std::min(scan.fileLength, kFileHeaderLength);
  ReadExactly(file, 0, header, headerBytes);
  uint8_t expected[kFileHeaderLength] = {};
  std::memcpy(expected, kMagic, sizeof kMagic);
  expected[8] = static_cast<uint8_t>(kVersion);
  // Zeros where the header should be: its write was lost with the power.
  // Only the newest run's record, still open, can have been written then.
  const bool zeros = std::all_of(header, header + headerBytes, [](uint8_t b) { return b == 0; });
  if (headerBytes < kFileHeaderLength) {
    // A header cut while the journal was being created.
    if (!zeros && std::memcmp(header, expected, headerBytes) != 0)
      return damaged("file header is damaged");
    scan.validEnd = 0;
    return scan;
  }
  if (zeros) {
    scanRecords();
    if (!scan.ok()) return scan;
    if (scan.slots.size() > 1 || (!scan.slots.empty() && scan.slots[0].done))
      return damaged("file header is damaged");
    if (scan.slots.empty()) scan.validEnd = 0;
    return scan;
  }
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return damaged("not an undo journal");
  if (Le32(header + 8) != kVersion) {
    scan.error = JournalError::kUnsupportedVersion;
    scan.problem = "format version " + std::to_string(Le32(header + 8)) + " is not supported";
    return scan;
  }
  if (Le32(header + 12) != 0) return damaged("file header is damaged");
  scanRecords();
  return scan;
}

UndoJournal::UndoJournal(std::wstring path, SavedBytes saved)
    : path_(std::move(path)), saved_(saved) {}

// The journal is a regular file of the game folder itself: a link is never
// followed, so that its saved bytes are never written anywhere else.
constexpr uint32_t kJournalOpen =
    CFile::modeReadWrite | CFile::shareExclusive | CFile::openNoFollow;

UndoJournal::Opened UndoJournal::OpenExisting() {
  CFileException error;
  if (!file_.Open(path_.c_str(), kJournalOpen, &error))
    return error.m_cause == CFileException::fileNotFound ? Opened::kMissing : Opened::kCannotOpen;
  scan_ = ScanJournal(file_, saved_);
  return Opened::kOpened;
}

bool UndoJournal::OpenOrCreate() {
  if (file_.IsOpen()) return true;
  // Created only when missing, so that an existing one is never emptied.
  CFileException error;
  if (!file_.Open(path_.c_str(), kJournalOpen, &error)) {
    if (error.m_cause != CFileException::fileNotFound ||
        !file_.Open(path_.c_str(), kJournalOpen | CFile::createNew))
      return false;
    created_ = true;
  }
  scan_ = ScanJournal(file_, saved_);
  return true;
}

void UndoJournal::DropCutTail() {
  if (!file_.IsOpen() || !scan_.ok() || !scan_.HasCutTail()) return;
  if (scan_.validEnd == 0 || scan_.validEnd == kFileHeaderLength) {
    // Nothing but a cut first record or header: the journal goes.
    file_.Close();
    RemoveFile(path_);
    FlushFolderOf(path_);
    scan_ = JournalScan{};
    return;
  }
  file_.SetLength(scan_.validEnd);
  file_.Flush();
  scan_.fileLength = scan_.validEnd;
}

void UndoJournal::WriteHeaderIfMissing() {
  if (scan_.validEnd >= kFileHeaderLength) return;
  uint8_t header[kFileHeaderLength] = {};
  std::memcpy(header, kMagic, sizeof kMagic);
  header[8] = static_cast<uint8_t>(kVersion);
  WriteAll(file_, 0, header, sizeof header);
  scan_.validEnd = kFileHeaderLength;
}

JournalSlot UndoJournal::Append(const UndoRecord& record, Sha256Digest* stateHashBefore) {
  CFileException error(CFileException::generic, 0, path_);
  if (!OpenOrCreate()) throw error;
  // Never append behind bytes that do not check out.
  if (!scan_.ok()) throw error;
  if (scan_.HasCutTail()) file_.SetLength(scan_.validEnd);
  WriteHeaderIfMissing();
  JournalSlot slot;
  slot.offset = scan_.validEnd;
  slot.length = EncodedLength(record);
  file_.Seek(static_cast<int64_t>(slot.offset), CFile::begin);
  RecordEncoder encoder([&](const uint8_t* data, uint32_t count) { file_.Write(data, count); });
  Sha256 before;
  const Sha256Digest checksum = encoder.Encode(record, stateHashBefore ? &before : nullptr);
  if (stateHashBefore != nullptr) *stateHashBefore = before.Finish();
  // Until it lands the record fails its check, like any record cut while
  // it was written; the flush below makes both durable.
  file_.WriteAt(slot.offset + kChecksumAt, checksum.data(), checksum.size());
  file_.Flush();
  if (created_) FlushFolderOf(path_);
  created_ = false;
  scan_.validEnd = scan_.fileLength = slot.offset + slot.length;
  scan_.slots.push_back(slot);
  return slot;
}

uint64_t UndoJournal::LengthAfterAppend(const UndoRecord& record) const {
  return std::max(scan_.validEnd, kFileHeaderLength) + EncodedLength(record);
}

void UndoJournal::MarkDone(JournalSlot& slot, const Sha256Digest& afterHash) {
  Sha256Digest checksum;
  file_.Seek(static_cast<int64_t>(slot.offset + kChecksumAt), CFile::begin);
  if (file_.Read(checksum.data(), checksum.size()) != checksum.size())
    throw CFileException(CFileException::endOfFile, 0, path_);
  uint8_t end[kChecksumAt - kAfterCheckAt];
  const auto check = EndCheck(checksum, afterHash);
  std::memcpy(end, check.data(), check.size());
  std::memcpy(end + (kAfterHashAt - kAfterCheckAt), afterHash.data(), afterHash.size());
  // Positioned writes over bytes the file has: each lands whole or not at
  // all where the system allows, and the state word lies in one sector.
  file_.WriteAt(slot.offset + kAfterCheckAt, end, sizeof end);
  file_.Flush();
  uint8_t state[4];
  StoreLe32(state, kStateDone);
  file_.WriteAt(slot.offset, state, sizeof state);
  file_.Flush();
  slot.done = true;
  slot.afterHash = afterHash;
}

void UndoJournal::MarkOpen(JournalSlot& slot) {
  uint8_t state[4];
  StoreLe32(state, kStateOpen);
  file_.WriteAt(slot.offset, state, sizeof state);
  file_.Flush();
  slot.done = false;
}

void UndoJournal::DropLast(const JournalSlot& slot) {
  if (slot.offset <= kFileHeaderLength) {
    file_.Close();
    RemoveFile(path_);
    FlushFolderOf(path_);
    scan_ = JournalScan{};
    return;
  }
  file_.SetLength(slot.offset);
  file_.Flush();
  scan_.validEnd = scan_.fileLength = slot.offset;
  if (!scan_.slots.empty() && scan_.slots.back().offset == slot.offset) scan_.slots.pop_back();
  scan_.last.reset();
}

void UndoJournal::Close() { file_.Close(); }
