#include "journal/undo_journal_scan.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "hash/file_range_hash.h"
#include "hash/little_endian.h"

using namespace undo_layout;

namespace {

// The journal hash of `length` bytes at `at` equals `expected`; the caller
// has made sure that they lie inside the file.
bool HashesTo(uint32_t version, CFile& file, uint64_t at, uint64_t length,
              const uint8_t* expected) {
  JournalHash h(version);
  HashFileRange(h, file, at, length);
  const JournalDigest d = h.Finish();
  return std::memcmp(d.data(), expected, d.size()) == 0;
}

// Whether a valid seal stands anywhere in [from, to) at a multiple of 8:
// bytes that hold one are not a record cut while it was written.
bool HoldsSeal(CFile& file, uint64_t from, uint64_t to) {
  std::vector<uint8_t> piece;
  for (uint64_t at = from; at + kSealLength <= to; at += CFile::kIoChunk) {
    const uint64_t end = std::min(to, at + CFile::kIoChunk + kSealLength);
    piece.resize(static_cast<size_t>(end - at));
    file.ReadExactlyAt(at, piece.data(), piece.size());
    for (uint64_t p = 0; p < CFile::kIoChunk && p + kSealLength <= piece.size(); p += 8)
      if (ReadSeal(piece.data() + p)) return true;
  }
  return false;
}

class Scanner {
 public:
  Scanner(CFile& file, SavedBytes saved) : file_(file), saved_(saved) {
    scan_.fileLength = file.GetLength();
  }

  JournalScan Run() {
    uint8_t header[kFileHeaderLength] = {};
    const uint64_t headerBytes = std::min(scan_.fileLength, kFileHeaderLength);
    file_.ReadExactlyAt(0, header, headerBytes);
    const auto expected = JournalFileHeader();
    const bool zeros = std::all_of(header, header + headerBytes, [](uint8_t b) { return b == 0; });
    if (headerBytes < kFileHeaderLength) {
      // A header cut while the journal was being created, by this version
      // or an earlier one.
      bool known = zeros;
      for (const uint32_t version : {kFormatVersion, kFormatVersionXxh128, kFormatVersionSha256})
        known = known || std::memcmp(header, JournalFileHeader(version).data(), headerBytes) == 0;
      if (!known) return Damaged("file header is damaged");
      scan_.validEnd = 0;
      return scan_;
    }
    if (zeros) {
      // The header's write was lost with the power. A new journal's header
      // is flushed before anything else is written to it, so then nothing
      // else can be there.
      if (scan_.fileLength > kFileHeaderLength) return Damaged("file header is damaged");
      scan_.validEnd = 0;
      return scan_;
    }
    if (std::memcmp(header, expected.data(), 8) != 0) return Damaged("not an undo journal");
    if (!IsKnownJournalVersion(LoadLe32(header + 8))) {
      scan_.error = JournalError::kUnsupportedVersion;
      scan_.problem =
          "format version " + std::to_string(LoadLe32(header + 8)) + " is not supported";
      return scan_;
    }
    scan_.version = LoadLe32(header + 8);
    if (LoadLe32(header + 12) != 0) return Damaged("file header is damaged");
    Records();
    return scan_;
  }

 private:
  JournalScan Damaged(std::string problem) {
    scan_.error = JournalError::kDamaged;
    scan_.problem = std::move(problem);
    scan_.slots.clear();
    scan_.last.reset();
    scan_.records.clear();
    scan_.unsealed.reset();
    return scan_;
  }

  void Records() {
    uint64_t at = kFileHeaderLength;
    scan_.validEnd = at;
    while (at < scan_.fileLength) {
      const uint64_t remain = scan_.fileLength - at;
      const std::string where = "record at byte " + std::to_string(at);
      uint8_t fixed[kBodyAt + 8] = {};
      file_.ReadExactlyAt(at, fixed, std::min<uint64_t>(remain, sizeof fixed));
      const std::optional<Seal> seal = remain >= kSealLength ? ReadSeal(fixed) : std::nullopt;
      if (!seal) return Unsealed(at, fixed, remain);
      // Sealed: committed before its run wrote. Anything wrong is damage.
      if (seal->length < kFixedLength || seal->length % 8 != 0 || seal->length > remain) {
        Damaged(where + " runs past the end of the file");
        return;
      }
      if (!HashesTo(scan_.version, file_, at + kBodyAt, seal->length - kBodyAt,
                    seal->checksum.data())) {
        Damaged(where + " fails its checksum");
        return;
      }
      const uint32_t state = LoadLe32(fixed + kStateAt);
      if (LoadLe32(fixed + kStateAt + 4) != 0 ||
          std::memcmp(fixed + kChecksumAt, seal->checksum.data(), seal->checksum.size()) != 0) {
        Damaged(where + " fails its checksum");
        return;
      }
      if (state != kStateOpen && state != kStateDone) {
        Damaged(where + " has no valid state");
        return;
      }
      JournalSlot slot;
      slot.offset = at;
      slot.length = seal->length;
      slot.checksum = seal->checksum;
      SplitEndDigests(scan_.version, fixed + kAfterHashAt, slot.afterHash, slot.patchDigest);
      JournalDigest endDigests;
      std::memcpy(endDigests.data(), fixed + kAfterHashAt, endDigests.size());
      const auto check = EndCheck(slot.checksum, endDigests);
      const bool ended = std::memcmp(check.data(), fixed + kEndCheckAt, check.size()) == 0;
      const bool endZero =
          std::all_of(fixed + kAfterHashAt, fixed + kBodyAt, [](uint8_t b) { return b == 0; });
      // An undo clears the end before it turns the record "OPEN": "DONE"
      // over a cleared end is an undo that was cut short, open again.
      const bool done = state == kStateDone && !endZero;
      if (done && !ended) {
        Damaged(where + " has a damaged end state");
        return;
      }
      slot.state = done ? RecordState::kDone : ended ? RecordState::kEnded : RecordState::kOpen;
      // Only the newest run can have been cut short: a later run rolls it
      // back before it appends.
      if (!slot.done() && at + seal->length != scan_.fileLength) {
        Damaged(where + " is unfinished but not the newest");
        return;
      }
      std::string problem;
      auto record = DecodeCheckedRecord(file_, scan_.version, at, slot.length, true, problem);
      if (!record) {
        Damaged(where + ": " + problem);
        return;
      }
      scan_.records.push_back(*record);
      scan_.last = std::move(record);
      scan_.slots.push_back(slot);
      at += slot.length;
      scan_.validEnd = at;
    }
    if (scan_.last && saved_ == SavedBytes::kLoad) LoadSavedBytes(*scan_.last);
  }

  // Bytes from `at` to the end carry no valid seal where a record's would
  // be: a record that was being written when its run stopped, or damage.
  void Unsealed(uint64_t at, const uint8_t* fixed, uint64_t remain) {
    const std::string where = "record at byte " + std::to_string(at);
    // Its body, when whole and checked, lets the archive tell whether the
    // run went on to write (its seal then is what was damaged).
    std::optional<UndoRecord> body;
    const uint64_t length = remain >= kBodyAt + 8 ? LoadLe64(fixed + kLengthAt) : 0;
    if (length >= kFixedLength && length % 8 == 0 && length == remain &&
        LoadLe32(fixed + kStateAt) == kStateOpen &&
        HashesTo(scan_.version, file_, at + kBodyAt, length - kBodyAt, fixed + kChecksumAt)) {
      std::string problem;
      body = DecodeCheckedRecord(file_, scan_.version, at, length,
                                 saved_ == SavedBytes::kLeaveInFile, problem);
    }
    // The seal goes out in one write after the body's flush: a record whose
    // body was still being written has zeros there.
    const uint64_t sealBytes = std::min(remain, kSealLength);
    const bool sealZero = std::all_of(fixed, fixed + sealBytes, [](uint8_t b) { return b == 0; });
    if (!body && !sealZero) return Fail(where + " has a damaged seal");
    // A seal is flushed before the run's first write, so a run that got as
    // far as its end had its seal on the disk: one damaged since is no
    // interrupted run, and a finished run is never rolled back.
    if (body) {
      JournalDigest checksum, endDigests;
      std::memcpy(checksum.data(), fixed + kChecksumAt, checksum.size());
      std::memcpy(endDigests.data(), fixed + kAfterHashAt, endDigests.size());
      const auto check = EndCheck(checksum, endDigests);
      if (std::memcmp(check.data(), fixed + kEndCheckAt, check.size()) == 0)
        return Fail(where + " has a damaged seal");
    }
    if (HoldsSeal(file_, at + 8, scan_.fileLength)) return Fail(where + " has a damaged seal");
    scan_.validEnd = at;
    scan_.unsealed = std::move(body);
    if (scan_.last && saved_ == SavedBytes::kLoad) LoadSavedBytes(*scan_.last);
  }

  void Fail(std::string problem) { Damaged(std::move(problem)); }

  CFile& file_;
  SavedBytes saved_;
  JournalScan scan_;
};

}  // namespace

std::array<uint8_t, kFileHeaderLength> JournalFileHeader(uint32_t version) {
  std::array<uint8_t, kFileHeaderLength> header{};
  std::copy(std::begin(kFileMagic), std::end(kFileMagic), header.begin());
  header[8] = static_cast<uint8_t>(version);
  return header;
}

std::optional<JournalDigest> RecordedPatchDigest(const JournalScan& scan, size_t r) {
  if (r >= scan.records.size() || r >= scan.slots.size()) return std::nullopt;
  if (!PatchDigestAtEnd(scan.records[r].version)) return scan.records[r].patchHash;
  if (!scan.slots[r].HasEnd()) return std::nullopt;
  return scan.slots[r].patchDigest;
}

JournalScan ScanJournal(CFile& file, SavedBytes saved) {
  JournalScan scan = Scanner(file, saved).Run();
  AssertJournalConsistent(scan);
  return scan;
}

void AssertJournalConsistent([[maybe_unused]] const JournalScan& scan) {
#ifndef NDEBUG
  if (!scan.ok()) {
    // Nothing of a damaged journal is believed.
    assert(scan.slots.empty() && scan.records.empty() && !scan.last && !scan.unsealed);
    return;
  }
  assert(scan.validEnd <= scan.fileLength);
  // No header yet (or a cut one), or records from the header on.
  assert(scan.validEnd == 0 || scan.validEnd >= kFileHeaderLength);
  assert(scan.validEnd < kFileHeaderLength || IsKnownJournalVersion(scan.version));
  uint64_t at = kFileHeaderLength;
  for (size_t i = 0; i < scan.slots.size(); ++i) {
    const JournalSlot& slot = scan.slots[i];
    assert(slot.offset == at);
    assert(slot.length >= kFixedLength && slot.length % 8 == 0);
    assert(IsSealedState(slot.state));
    // Only the newest run can be unfinished, and nothing follows it.
    assert(slot.done() || (i + 1 == scan.slots.size() && !scan.HasUnsealedTail()));
    at += slot.length;
  }
  assert(scan.slots.empty() ? scan.validEnd <= kFileHeaderLength : scan.validEnd == at);
  // Records are decoded at the scan: a slot appended since has none.
  assert(scan.records.size() <= scan.slots.size());
  assert(!scan.last || !scan.records.empty());
  assert(!scan.unsealed || scan.HasUnsealedTail());
#endif
}
