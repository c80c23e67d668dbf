// The durable floor: the least that a crash-safe in-place patch must do,
// in plain POSIX calls, for comparing the patcher against. Run in a game
// folder with a patch executable, it applies that patch's payload with the
// same reads and decodes as the patcher (payload checks, the index read
// once, each compressed entry a record aims at decoded into a copy appended
// at the end of its part) and leaves the same archive behind, byte for byte.
//
// Its crash safety is a rollback journal, written in one go before any
// write: the original part lengths, every index record it will change and
// every byte range it will overwrite in place. Copies appended behind a
// part's original end need no saving: the rollback cuts the part back.
// Flushes: the journal, the folder, each written part, the index, and the
// journal once more when it is marked done. Nothing rolls back here; the
// journal is left in the folder like the patcher leaves its own.
//
//   durable_floor PATCH_EXECUTABLE     (in the game folder)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/compressed_entry.h"
#include "archive/editions.h"
#include "archive/extent.h"
#include "archive/index_entry.h"
#include "archive/index_slice.h"
#include "archive/motion_locator.h"
#include "hash/crc32.h"
#include "payload/patch_format.h"
#include "payload/record_check.h"

namespace {

// Named so that it never meets the patcher's own journal.
constexpr char kJournalName[] = "durable_floor.journal";
constexpr char kJournalMagic[8] = {'F', 'L', 'O', 'O', 'R', 'J', 'N', 'L'};
constexpr uint32_t kStateActive = 1;
constexpr uint32_t kStateDone = 2;

// The patcher's sizes: payload checks in 256 KiB pieces, copies and
// decoded runs in 1 MiB ones, appended copies on 256-byte boundaries.
constexpr uint32_t kCheckChunk = 256 * 1024;
constexpr uint32_t kChunk = 1u << 20;
constexpr uint64_t kAppendAlignment = 256;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
}

uint64_t AlignAppend(uint64_t v) { return (v + kAppendAlignment - 1) & ~(kAppendAlignment - 1); }

void ReadAt(int fd, void* to, size_t length, uint64_t at, const char* what) {
  auto* p = static_cast<uint8_t*>(to);
  while (length > 0) {
    const ssize_t n = pread(fd, p, length, static_cast<off_t>(at));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = 0;
      Fail(std::string("cannot read ") + what);
    }
    p += n;
    at += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
}

void WriteAt(int fd, const void* from, size_t length, uint64_t at, const char* what) {
  const auto* p = static_cast<const uint8_t*>(from);
  while (length > 0) {
    const ssize_t n = pwrite(fd, p, length, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(std::string("cannot write ") + what);
    p += n;
    at += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
}

void Flush(int fd, const char* what) {
  if (fsync(fd) != 0) Fail(std::string("cannot flush ") + what);
}

uint64_t LengthOf(int fd, const char* what) {
  struct stat st {};
  if (fstat(fd, &st) != 0) Fail(std::string("cannot measure ") + what);
  return static_cast<uint64_t>(st.st_size);
}

// ---------------------------------------------------------------------------
// The payload, read as the patcher reads it: trailer, table, then every
// tagged record's check before any game file is opened.

struct Payload {
  int fd = -1;
  PatchHeader header{};
  std::vector<PatchRecord> records;
};

Payload ReadPayload(const char* path) {
  Payload p;
  p.fd = open(path, O_RDONLY | O_CLOEXEC);
  if (p.fd < 0) Fail(std::string("cannot open ") + path);
  const uint64_t length = LengthOf(p.fd, "the patch");
  if (length < kPayloadTrailerLength) Fail("no payload");
  char magic[PATCH_MAGIC_LENGTH];
  ReadAt(p.fd, magic, sizeof magic, length - PATCH_MAGIC_LENGTH, "the magic");
  if (std::memcmp(magic, PATCH_MAGIC, PATCH_MAGIC_LENGTH) != 0) Fail("no payload");
  ReadAt(p.fd, &p.header, sizeof p.header, length - kPayloadTrailerLength, "the header");
  const uint64_t tableBytes = uint64_t{p.header.recordCount} * sizeof(PatchRecord);
  if (p.header.version != PATCH_VERSION || p.header.tableOffset + tableBytes > length)
    Fail("invalid payload");
  p.records.resize(p.header.recordCount);
  ReadAt(p.fd, p.records.data(), tableBytes, p.header.tableOffset, "the table");

  std::vector<uint8_t> piece(kCheckChunk);
  for (const PatchRecord& r : p.records) {
    if (r.dataLength != 0 &&
        (r.partNumber >= kPartCount || uint64_t{r.dataOffset} + r.dataLength > length))
      Fail("invalid payload");
    if (TagOf(r) != RecordTag::kChecked) continue;
    uint32_t crc = FieldsCheck(r);
    for (uint32_t done = 0; done < r.dataLength;) {
      const uint32_t n = std::min(r.dataLength - done, kCheckChunk);
      ReadAt(p.fd, piece.data(), n, uint64_t{r.dataOffset} + done, "the patch data");
      crc = Crc32(crc, piece.data(), n);
      done += n;
    }
    if (crc != StoredCheck(r)) Fail("a record does not match its check");
  }
  return p;
}

// ---------------------------------------------------------------------------
// The plan: what each record does, worked out on the index in memory
// before anything is written, so that the journal can be written whole.

struct Step {
  unsigned part = 0;
  uint32_t record = 0;
  // An expansion of the entry at index position `indexPosition`.
  bool expand = false;
  uint32_t indexPosition = 0;
  uint64_t storedOffset = 0;
  uint32_t storedSize = 0;
  uint32_t decodedSize = 0;
  uint64_t padFrom = 0;  // the part's end before the copy
  uint64_t copyOffset = 0;
  // The replacement data's target; a motion region inside a copy made by
  // this run is found once the copy is on the disk.
  bool write = false;
  bool motionInEntryAt = false;
  uint64_t entryOffset = 0;
  uint32_t entrySize = 0;
  uint64_t target = 0;
};

struct SavedRange {
  unsigned part;
  uint64_t offset;
  uint32_t length;
};

struct Archive {
  int index = -1;
  int parts[kPartCount] = {-1, -1, -1, -1};
  std::vector<IndexEntry> entries;   // as ScanIndexForPart leaves them
  std::vector<IndexEntry> original;  // as read from the file
  IndexSlice slices[kPartCount]{};
  uint64_t originalLength[kPartCount] = {};
  uint64_t length[kPartCount] = {};  // as the plan grows them
};

uint32_t DecodedSizeOf(const IndexEntry& e) {
  return IsPlaceholderSize(e.size) ? 0 : static_cast<uint32_t>(e.size);
}

uint32_t StoredSizeOf(const IndexEntry& e) {
  if (e.compression != 0 && DecodedSizeOf(e) == 0) return 0;
  return static_cast<uint32_t>(e.storedSize);
}

void OpenArchive(Archive& a) {
  static const char* const kParts[kPartCount] = {"LINKDATA0.BIN", "LINKDATA1.BIN", "LINKDATA2.BIN",
                                                 "LINKDATA3.BIN"};
  for (unsigned p = 0; p < kPartCount; ++p) {
    a.parts[p] = open(kParts[p], O_RDWR | O_CLOEXEC);
    if (a.parts[p] < 0) Fail(std::string("cannot open ") + kParts[p]);
    a.originalLength[p] = a.length[p] = LengthOf(a.parts[p], kParts[p]);
  }
  a.index = open("LINKDATA.idx", O_RDWR | O_CLOEXEC);
  if (a.index < 0) Fail("cannot open LINKDATA.idx");
  const uint64_t length = LengthOf(a.index, "the index");
  a.original.resize(length / sizeof(IndexEntry));
  ReadAt(a.index, a.original.data(), a.original.size() * sizeof(IndexEntry), 0, "the index");
  a.entries = a.original;
  for (unsigned p = 0; p < kPartCount; ++p) {
    const auto slice =
        ScanIndexForPart(a.entries.data(), static_cast<uint32_t>(a.entries.size()), p);
    if (!slice) Fail("the index has no run for a part");
    a.slices[p] = *slice;
  }
}

// Plans every record as the patcher would apply it; records it would
// refuse are passed over.
std::vector<Step> Plan(const Payload& payload, Archive& a, std::vector<uint32_t>& changedRecords,
                       std::vector<SavedRange>& saved) {
  std::vector<Step> steps;
  std::vector<bool> copied(a.entries.size(), false);
  for (uint32_t n = 0; n < payload.records.size(); ++n) {
    const PatchRecord& r = payload.records[n];
    if (r.dataLength == 0) continue;
    if (r.type != PATCH_TYPE_DATA && r.type != PATCH_TYPE_MOTION) continue;
    Step s;
    s.part = r.partNumber;
    s.record = n;
    const uint32_t i = TranslateEntryIndex(payload.header.edition, r.partNumber, r.entryIndex);
    if (i >= a.slices[s.part].count) continue;
    s.indexPosition = a.slices[s.part].first + i;
    IndexEntry& e = a.entries[s.indexPosition];
    if (e.compression != 0) {
      if (e.offset == 0) continue;
      s.expand = true;
      s.storedOffset = e.offset;
      s.storedSize = StoredSizeOf(e);
      s.decodedSize = DecodedSizeOf(e);
      s.padFrom = a.length[s.part];
      s.copyOffset = AlignAppend(s.padFrom);
      if (s.storedSize > 0 && !LiesWithin(s.storedOffset, s.storedSize, s.copyOffset)) continue;
      a.length[s.part] = s.copyOffset + AlignAppend(s.decodedSize);
      if (!copied[s.indexPosition]) changedRecords.push_back(s.indexPosition);
      copied[s.indexPosition] = true;
      e = IndexEntry{s.copyOffset, s.decodedSize, s.decodedSize, 0};
    }
    s.entryOffset = e.offset;
    s.entrySize = StoredSizeOf(e);
    if (r.type == PATCH_TYPE_DATA) {
      s.target = e.offset;
      if (s.entrySize != r.dataLength || !LiesWithin(s.target, s.entrySize, a.length[s.part])) {
        if (s.expand) steps.push_back(s);
        continue;
      }
    } else {
      if (r.dataLength != kMotionRegionSize) {
        if (s.expand) steps.push_back(s);
        continue;
      }
      if (copied[s.indexPosition]) {
        s.motionInEntryAt = true;
      } else {
        if (s.entrySize < kMotionHeaderBytesRead ||
            !LiesWithin(s.entryOffset, kMotionHeaderBytesRead, a.length[s.part]))
          continue;
        uint8_t header[kMotionHeaderBytesRead];
        ReadAt(a.parts[s.part], header, sizeof header, s.entryOffset, "a motion header");
        const uint32_t start = MotionRegionStart(header, s.entrySize);
        if (start == 0 || !LiesWithin(s.entryOffset + start, kMotionRegionSize, a.length[s.part]))
          continue;
        s.target = s.entryOffset + start;
      }
    }
    s.write = true;
    // Only bytes below the part's original end are overwritten in place.
    if (!s.motionInEntryAt && s.target < a.originalLength[s.part]) {
      const uint64_t end = std::min<uint64_t>(s.target + r.dataLength, a.originalLength[s.part]);
      saved.push_back({s.part, s.target, static_cast<uint32_t>(end - s.target)});
    }
    steps.push_back(s);
  }
  return steps;
}

// ---------------------------------------------------------------------------
// The journal: header (magic, state, check, length), then the original
// part lengths, the changed index records with their positions, and the
// saved ranges with their bytes. The check covers everything after the
// header, so that a journal cut short by a crash is known as one (nothing
// had been written to the archive then).

struct JournalHeader {
  char magic[8];
  uint32_t state;
  uint32_t check;
  uint64_t length;
};

class JournalWriter {
 public:
  explicit JournalWriter(int fd) : fd_(fd) { buffer_.reserve(kChunk); }
  void Add(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    crc_ = Crc32(crc_, p, length);
    while (length > 0) {
      const size_t n = std::min(length, kChunk - buffer_.size());
      buffer_.insert(buffer_.end(), p, p + n);
      p += n;
      length -= n;
      if (buffer_.size() == kChunk) Drain();
    }
  }
  void Drain() {
    WriteAt(fd_, buffer_.data(), buffer_.size(), sizeof(JournalHeader) + written_, "the journal");
    written_ += buffer_.size();
    buffer_.clear();
  }
  uint32_t check() const { return crc_; }
  uint64_t written() const { return written_; }

 private:
  int fd_;
  std::vector<uint8_t> buffer_;
  uint32_t crc_ = 0;
  uint64_t written_ = 0;
};

int WriteJournal(const Archive& a, const std::vector<uint32_t>& changedRecords,
                 const std::vector<SavedRange>& saved) {
  const int fd = open(kJournalName, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot create the journal");
  JournalWriter out(fd);
  out.Add(a.originalLength, sizeof a.originalLength);
  const uint32_t records = static_cast<uint32_t>(changedRecords.size());
  out.Add(&records, sizeof records);
  for (const uint32_t position : changedRecords) {
    out.Add(&position, sizeof position);
    out.Add(&a.original[position], sizeof(IndexEntry));
  }
  const uint32_t ranges = static_cast<uint32_t>(saved.size());
  out.Add(&ranges, sizeof ranges);
  std::vector<uint8_t> piece(kChunk);
  for (const SavedRange& s : saved) {
    out.Add(&s.part, sizeof(uint32_t));
    out.Add(&s.offset, sizeof s.offset);
    out.Add(&s.length, sizeof s.length);
    for (uint32_t done = 0; done < s.length;) {
      const uint32_t n = std::min(s.length - done, kChunk);
      ReadAt(a.parts[s.part], piece.data(), n, s.offset + done, "bytes to save");
      out.Add(piece.data(), n);
      done += n;
    }
  }
  out.Drain();
  JournalHeader header{};
  std::memcpy(header.magic, kJournalMagic, sizeof header.magic);
  header.state = kStateActive;
  header.check = out.check();
  header.length = out.written();
  WriteAt(fd, &header, sizeof header, 0, "the journal");
  Flush(fd, "the journal");
  // The journal's name must survive a crash as well as its bytes.
  const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) Fail("cannot open the folder");
  Flush(folder, "the folder");
  close(folder);
  return fd;
}

// ---------------------------------------------------------------------------
// The writes.

// Decodes an entry into its copy behind the part's end: the stored bytes
// in windows of 1 MiB (or one block), the decoded ones written in runs.
class CopyIo final : public CompressedEntryIo {
 public:
  CopyIo(int fd, const Step& s) : fd_(fd), step_(s) {}

  bool CopyStored(uint64_t pos, uint32_t length, uint8_t* to) override {
    if (const uint8_t* in = InWindow(pos, length)) {
      std::memcpy(to, in, length);
      return true;
    }
    if (window_.empty()) return StoredBlock(pos, length) != nullptr && CopyStored(pos, length, to);
    ReadAt(fd_, to, length, step_.storedOffset + pos, "stored bytes");
    return true;
  }

  const uint8_t* StoredBlock(uint64_t pos, uint32_t length) override {
    if (const uint8_t* in = InWindow(pos, length)) return in;
    const uint32_t want =
        std::max(length, static_cast<uint32_t>(std::min<uint64_t>(kChunk, step_.storedSize - pos)));
    window_.resize(want);
    ReadAt(fd_, window_.data(), want, step_.storedOffset + pos, "stored bytes");
    windowStart_ = pos;
    return window_.data();
  }

  uint8_t* DecodedBlock(uint64_t, uint32_t length) override {
    if (run_.size() + length > runCapacity_) {
      WriteRun();
      runCapacity_ = std::max(runCapacity_, std::max(length, std::min(kChunk, step_.decodedSize)));
      run_.reserve(runCapacity_);
    }
    const size_t at = run_.size();
    run_.resize(at + length);
    return run_.data() + at;
  }

  void WriteRun() {
    if (run_.empty()) return;
    WriteAt(fd_, run_.data(), run_.size(), step_.copyOffset + written_, "a copy");
    written_ += run_.size();
    run_.clear();
  }

 private:
  const uint8_t* InWindow(uint64_t pos, uint32_t length) const {
    if (pos < windowStart_ || pos - windowStart_ > window_.size() ||
        length > window_.size() - (pos - windowStart_))
      return nullptr;
    return window_.data() + (pos - windowStart_);
  }

  int fd_;
  const Step& step_;
  std::vector<uint8_t> window_;
  uint64_t windowStart_ = 0;
  std::vector<uint8_t> run_;
  uint32_t runCapacity_ = 0;
  uint64_t written_ = 0;
};

void Expand(Archive& a, const Step& s) {
  static const uint8_t kZeros[kAppendAlignment] = {};
  const int fd = a.parts[s.part];
  if (s.copyOffset > s.padFrom) WriteAt(fd, kZeros, s.copyOffset - s.padFrom, s.padFrom, "fill");
  CopyIo io(fd, s);
  if (!DecodeCompressedEntry(io, s.storedSize, s.decodedSize)) {
    errno = 0;
    Fail("an entry does not decode");
  }
  io.WriteRun();
  const uint64_t end = s.copyOffset + s.decodedSize;
  if (AlignAppend(end) > end) WriteAt(fd, kZeros, AlignAppend(end) - end, end, "fill");
  const IndexEntry copy{s.copyOffset, s.decodedSize, s.decodedSize, 0};
  WriteAt(a.index, &copy, sizeof copy, uint64_t{s.indexPosition} * sizeof(IndexEntry), "the index");
}

// Writes one record's data; false when a motion region inside a copy
// cannot be found (the patcher passes over that record too).
bool WriteRecord(const Payload& payload, Archive& a, const Step& s, std::vector<uint8_t>& chunk) {
  const PatchRecord& r = payload.records[s.record];
  const int fd = a.parts[s.part];
  uint64_t target = s.target;
  if (s.motionInEntryAt) {
    if (s.entrySize < kMotionHeaderBytesRead) return false;
    uint8_t header[kMotionHeaderBytesRead];
    ReadAt(fd, header, sizeof header, s.entryOffset, "a motion header");
    const uint32_t start = MotionRegionStart(header, s.entrySize);
    if (start == 0) return false;
    target = s.entryOffset + start;
  }
  for (uint32_t done = 0; done < r.dataLength;) {
    const uint32_t n = std::min(r.dataLength - done, kChunk);
    ReadAt(payload.fd, chunk.data(), n, uint64_t{r.dataOffset} + done, "the patch data");
    WriteAt(fd, chunk.data(), n, target + done, "a part");
    done += n;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: durable_floor PATCH_EXECUTABLE   (run in the game folder)\n");
    return 2;
  }
  try {
    const Payload payload = ReadPayload(argv[1]);
    Archive a;
    OpenArchive(a);
    std::vector<uint32_t> changedRecords;
    std::vector<SavedRange> saved;
    const std::vector<Step> steps = Plan(payload, a, changedRecords, saved);
    const int journal = WriteJournal(a, changedRecords, saved);

    bool written[kPartCount] = {};
    unsigned applied = 0, withData = 0;
    for (const PatchRecord& r : payload.records) withData += r.dataLength != 0;
    std::vector<uint8_t> chunk(kChunk);
    for (const Step& s : steps) {
      written[s.part] = true;
      if (s.expand) Expand(a, s);
      if (s.write && WriteRecord(payload, a, s, chunk)) ++applied;
    }
    for (unsigned p = 0; p < kPartCount; ++p)
      if (written[p]) Flush(a.parts[p], "a part");
    if (!changedRecords.empty()) Flush(a.index, "the index");
    const uint32_t done = kStateDone;
    WriteAt(journal, &done, sizeof done, offsetof(JournalHeader, state), "the journal");
    Flush(journal, "the journal");
    std::fprintf(stderr, "durable_floor: %u of %zu records applied, %zu copies, %zu ranges saved\n",
                 applied, payload.records.size(), changedRecords.size(), saved.size());
    return applied == withData ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "durable_floor: %s\n", e.what());
    return 2;
  }
}
