#include "archive/undo_journal.h"

#include <algorithm>
#include <cstring>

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

// Journal records are written and read in pieces of this size.
constexpr uint32_t kChunk = 1 << 20;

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

// Decodes a record whose checksum holds; nullopt when its fields do not fit.
std::optional<UndoRecord> DecodeRecord(const std::vector<uint8_t>& bytes, std::string& problem) {
  const uint8_t* p = bytes.data();
  const uint64_t length = bytes.size();
  UndoRecord record;
  record.time = Le64(p + 80);
  std::memcpy(record.patchHash.data(), p + 88, 32);
  for (unsigned f = 0; f < kArchiveFileCount; ++f) record.lengths[f] = Le64(p + 120 + 8 * f);
  const uint64_t nameLength = Le32(p + 160);
  const uint32_t rangeCount = Le32(p + 164);
  uint64_t at = kFixedLength;
  if (nameLength > length - at) {
    problem = "file name runs past the record";
    return std::nullopt;
  }
  record.patchName.assign(reinterpret_cast<const char*>(p + at), nameLength);
  at += PadTo8(nameLength);
  for (uint32_t r = 0; r < rangeCount; ++r) {
    if (at > length || length - at < kRangeHeaderLength) {
      problem = "saved range runs past the record";
      return std::nullopt;
    }
    SavedRange range;
    range.offset = Le64(p + at);
    const uint64_t rangeLength = Le64(p + at + 8);
    range.file = Le32(p + at + 16);
    if (range.file >= kArchiveFileCount || Le32(p + at + 20) != 0) {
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
    range.bytes.assign(p + at, p + at + rangeLength);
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
  uint64_t length = kFixedLength + PadTo8(record.patchName.size());
  for (const SavedRange& range : record.ranges) length += kRangeHeaderLength + PadTo8(range.bytes.size());
  std::vector<uint8_t> out(static_cast<size_t>(length), 0);
  uint8_t* p = out.data();
  StoreLe32(p, kStateOpen);  // end check and after-hash stay zero until the run is done
  StoreLe64(p + kCheckedFrom, length);
  StoreLe64(p + 80, record.time);
  std::copy(record.patchHash.begin(), record.patchHash.end(), p + 88);
  for (unsigned f = 0; f < kArchiveFileCount; ++f) StoreLe64(p + 120 + 8 * f, record.lengths[f]);
  StoreLe32(p + 160, static_cast<uint32_t>(record.patchName.size()));
  StoreLe32(p + 164, static_cast<uint32_t>(record.ranges.size()));
  std::copy(record.patchName.begin(), record.patchName.end(), p + kFixedLength);
  uint64_t at = kFixedLength + PadTo8(record.patchName.size());
  for (const SavedRange& range : record.ranges) {
    StoreLe64(p + at, range.offset);
    StoreLe64(p + at + 8, range.bytes.size());
    StoreLe32(p + at + 16, range.file);
    at += kRangeHeaderLength;
    std::copy(range.bytes.begin(), range.bytes.end(), p + at);
    at += PadTo8(range.bytes.size());
  }
  const Sha256Digest checksum = Sha256Of(p + kCheckedFrom, length - kCheckedFrom);
  std::copy(checksum.begin(), checksum.end(), p + kChecksumAt);
  return out;
}

RecordShape ShapeOf(const UndoRecord& record) {
  RecordShape shape;
  shape.lengths = record.lengths;
  for (const SavedRange& range : record.ranges)
    shape.ranges.push_back({range.file, range.offset, range.bytes.size()});
  return shape;
}

Sha256Digest StateHashBefore(const UndoRecord& record) {
  Sha256 h;
  for (uint64_t length : record.lengths) h.UpdateLe64(length);
  for (const SavedRange& range : record.ranges) {
    h.UpdateLe64(range.bytes.size());
    h.Update(range.bytes.data(), range.bytes.size());
  }
  return h.Finish();
}

JournalScan ScanJournal(CFile& file) {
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
      std::vector<uint8_t> bytes(length);
      ReadExactly(file, at, bytes.data(), length);
      const bool isLast = at + length == scan.fileLength;
      const Sha256Digest sum = Sha256Of(bytes.data() + kCheckedFrom, length - kCheckedFrom);
      if (std::memcmp(sum.data(), bytes.data() + kChecksumAt, sum.size()) != 0) {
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
        std::memcpy(checksum.data(), bytes.data() + kChecksumAt, checksum.size());
        std::memcpy(slot.afterHash.data(), bytes.data() + kAfterHashAt, slot.afterHash.size());
        const auto check = EndCheck(checksum, slot.afterHash);
        if (std::memcmp(check.data(), bytes.data() + kAfterCheckAt, check.size()) != 0)
          return fail(where + " has a damaged end state");
      }
      std::string problem;
      auto record = DecodeRecord(bytes, problem);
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

UndoJournal::UndoJournal(std::wstring path) : path_(std::move(path)) {}

UndoJournal::Opened UndoJournal::OpenExisting() {
  CFileException error;
  if (!file_.Open(path_.c_str(), CFile::modeReadWrite | CFile::shareExclusive, &error))
    return error.m_cause == CFileException::fileNotFound ? Opened::kMissing : Opened::kCannotOpen;
  scan_ = ScanJournal(file_);
  return Opened::kOpened;
}

bool UndoJournal::OpenOrCreate() {
  if (file_.IsOpen()) return true;
  // Created only when missing, so that an existing one is never emptied.
  CFileException error;
  if (!file_.Open(path_.c_str(), CFile::modeReadWrite | CFile::shareExclusive, &error)) {
    if (error.m_cause != CFileException::fileNotFound || !CreateFileIfMissing(path_) ||
        !file_.Open(path_.c_str(), CFile::modeReadWrite | CFile::shareExclusive))
      return false;
    created_ = true;
  }
  scan_ = ScanJournal(file_);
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

JournalSlot UndoJournal::Append(const UndoRecord& record) {
  CFileException error(CFileException::generic, 0, path_);
  if (!OpenOrCreate()) throw error;
  // Never append behind bytes that do not check out.
  if (!scan_.ok()) throw error;
  if (scan_.HasCutTail()) file_.SetLength(scan_.validEnd);
  WriteHeaderIfMissing();
  const std::vector<uint8_t> bytes = EncodeUndoRecord(record);
  JournalSlot slot;
  slot.offset = scan_.validEnd;
  slot.length = bytes.size();
  WriteAll(file_, slot.offset, bytes.data(), bytes.size());
  file_.Flush();
  if (created_) FlushFolderOf(path_);
  created_ = false;
  scan_.validEnd = scan_.fileLength = slot.offset + slot.length;
  scan_.slots.push_back(slot);
  return slot;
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
