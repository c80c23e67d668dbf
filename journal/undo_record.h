// One undo journal record: what a patch run saved before it wrote, and how
// the record lies in the journal file.
//
// Record layout, all integers little-endian; a record starts on a multiple
// of 8 of the file and its length is a multiple of 8.
//
//   Seal: zeros until the rest of the record is on the disk, then written
//   once (and flushed) before the run's first archive write.
//     0   8  "PTCHSEAL"
//     8   8  record length in bytes
//    16  32  body checksum
//    48   8  seal check: the first 8 bytes of SHA-256 of bytes 0 to 48
//            (SHA-256 in every format version: it covers 48 bytes)
//    56   8  zero
//   State: rewritten while the record lives.
//    64   4  "OPEN" while the run (or an undo of it) may be writing to the
//            archive, "DONE" once it is finished; the two differ in every
//            byte, and any other value is damage
//    68   4  zero
//    72  32  body checksum: the journal hash (journal_format.h: SHA-256
//            in format 2, XXH3-128 in 3 and 4) of the record's bytes from
//            144 to its end
//   104  32  after-hash: the archive as the finished run left it (see
//            below); written and flushed before the state turns "DONE".
//            Format 4: 16 bytes of after-hash at 104, then at 120 the 16
//            bytes of the whole patch's digest (payload/patch_digest.h, by
//            record), written with it
//   136   8  end check: the first 8 bytes of SHA-256(body checksum,
//            bytes 104 to 136), in force with "DONE" (SHA-256 in every
//            format)
//   Body: written once.
//   144   8  record length in bytes
//   152   8  time of the run, seconds since 1970-01-01 00:00 UTC
//   160  32  journal hash of the patch: its header, record table and data
//            (payload/patch_digest.h, whole); format 4: of its header and
//            record table only, the whole patch being named at the end
//   192  40  lengths before the run of LINKDATA0.BIN to LINKDATA3.BIN and
//            of LINKDATA.idx, 8 bytes each
//   232  32  journal hash of the whole of LINKDATA.idx before the run
//   264   4  length N of the patch's name (UTF-8)
//   268   4  number of saved ranges R
//   272   N  the name, then zeros up to a multiple of 8
//         R  saved ranges, each:
//              0   8  offset in its file
//              8   8  length L
//             16   4  file: 0 to 3 the parts, 4 the index
//             20   4  zero
//             24   L  the bytes as they were before the run, then zeros
//                     up to a multiple of 8
//
// The saved ranges are every whole entry stored uncompressed that the run
// might overwrite in place, and the 32-byte index record of every entry it
// might expand; what it appends lies beyond the parts' old lengths, which a
// rollback cuts back to.
//
// The after-hash is the state hash of state_hash.h, whose form depends
// on the format version.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_range.h"
#include "hash/sha256.h"
#include "journal/journal_format.h"
#include "platform/file.h"

struct SavedRange {
  uint32_t file = 0;
  uint64_t offset = 0;
  // The saved bytes, when the record holds them in memory.
  std::vector<uint8_t> bytes;
  // Otherwise, when `in` is set: `length` bytes at `at` of the archive file
  // they are saved from or of the journal they were read back from, which
  // must stay open and unchanged while the record is used.
  CFile* in = nullptr;
  uint64_t at = 0;
  uint64_t length = 0;

  uint64_t Length() const { return in != nullptr ? length : bytes.size(); }
  ArchiveRange Range() const { return {file, offset, Length()}; }
};

// Copies `count` saved bytes of `range`, from its byte `from` on.
void ReadSaved(const SavedRange& range, uint64_t from, uint8_t* out, uint32_t count);

struct UndoRecord {
  // The journal format the record is in: it chooses the hash of every
  // digest below and of its checks.
  uint32_t version = undo_layout::kFormatVersion;
  uint64_t time = 0;
  // The body's patch digest: of the whole patch, or in format 4 of its
  // header and table (the whole patch's is the end's, JournalSlot).
  JournalDigest patchHash{};
  std::string patchName;
  std::array<uint64_t, kArchiveFileCount> lengths{};
  JournalDigest indexHash{};  // of LINKDATA.idx before the run
  std::vector<SavedRange> ranges;
};

// Where a record's saved ranges lie and how long the files were, without
// the bytes: all that telling the archive's state needs.
struct RecordShape {
  uint32_t version = undo_layout::kFormatVersion;
  std::array<uint64_t, kArchiveFileCount> lengths{};
  std::vector<ArchiveRange> ranges;
};
RecordShape ShapeOf(const UndoRecord& record);

// Reads into memory the saved bytes that `record` only points at.
void LoadSavedBytes(UndoRecord& record);

// The record's length in the journal.
uint64_t EncodedLength(const UndoRecord& record);

// A record's bytes as the journal first stores them (state "OPEN", no seal,
// no after-hash), handed to `sink` in pieces. Returns the body checksum
// (also in the bytes); feeds `before`, when given (a StateHasher of the
// record's version and lengths), the saved ranges, so that its Finish
// gives the record's StateHashBefore.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void Put(const uint8_t* data, uint32_t count) = 0;
};
class StateHasher;
JournalDigest EncodeRecord(const UndoRecord& record, RecordSink& sink, StateHasher* before);
// The same, whole, in memory.
std::vector<uint8_t> EncodeUndoRecord(const UndoRecord& record);

// The seal of a record of `length` bytes with body checksum `checksum`.
std::array<uint8_t, undo_layout::kSealLength> MakeSeal(uint64_t length,
                                                       const JournalDigest& checksum);
struct Seal {
  uint64_t length = 0;
  JournalDigest checksum{};
};
// The seal in `bytes` (kSealLength of them), when it is one and checks out.
std::optional<Seal> ReadSeal(const uint8_t* bytes);

// The 32 bytes at kAfterHashAt of a finished record of format `version`:
// the after-hash; in format 4 the after-hash's first 16 bytes, then the
// patch digest's (both 128-bit digests).
JournalDigest EndDigests(uint32_t version, const JournalDigest& afterHash,
                         const JournalDigest& patchDigest);
// The two digests in those 32 bytes (the patch digest zeros before format 4).
void SplitEndDigests(uint32_t version, const uint8_t* end, JournalDigest& afterHash,
                     JournalDigest& patchDigest);

// The end check of a finished record, over its EndDigests.
std::array<uint8_t, 8> EndCheck(const JournalDigest& checksum, const JournalDigest& endDigests);

// Decodes a record whose body has passed its check, of a journal in
// format `version`. `start` is the record's place in `file`; with `leaveInFile` the saved ranges
// point into `file` instead of holding their bytes. Nullopt, with `problem` set, when its fields do
// not fit together.
std::optional<UndoRecord> DecodeCheckedRecord(CFile& file, uint32_t version, uint64_t start,
                                              uint64_t length, bool leaveInFile,
                                              std::string& problem);
