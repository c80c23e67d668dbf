// The undo journal: LINKDATA.undo in the game folder keeps, for every patch
// run there, oldest first, what is needed to put the archive back exactly
// as it was before that run. A run appends its record and flushes it before
// it changes the first byte, and marks it finished only after its final
// flush, so a record that is still open tells of a run that was cut short.
//
// File layout, all integers little-endian:
//
//   File header, 16 bytes
//     0   8  magic "PTCHUNDO"
//     8   4  format version, 1
//    12   4  zero
//   Records, back to back; each starts on a multiple of 8 of the file.
//     0   4  state: "OPEN" while the run (or an undo of it) may still be
//            writing to the archive, "DONE" once the run is finished
//     4   4  end check: the first four bytes of SHA-256(checksum, after-hash),
//            in force only with "DONE"
//     8  32  after-hash: the archive's state as the finished run left it
//            (see below); written, and flushed, before the state turns "DONE"
//    40  32  checksum: SHA-256 of the record's bytes from 72 to its end
//    72   8  record length in bytes, a multiple of 8
//    80   8  time of the run, seconds since 1970-01-01 00:00 UTC
//    88  32  SHA-256 of the patch: its header, record table and data
//   120  40  lengths before the run of LINKDATA0.BIN to LINKDATA3.BIN and
//            of LINKDATA.idx, 8 bytes each
//   160   4  length N of the patch's file name (UTF-8, no folder)
//   164   4  number of saved ranges R
//   168   N  the file name, then zeros up to a multiple of 8
//         R  saved ranges, each:
//              0   8  offset in its file
//              8   8  length L
//             16   4  file: 0 to 3 the parts, 4 the index
//             20   4  zero
//             24   L  the bytes as they were before the run, then zeros
//                     up to a multiple of 8
//
// The saved ranges are every stretch of original bytes that the run might
// overwrite in place (whole entries stored uncompressed) and the 32-byte
// index records of the entries it might expand; whatever it appends to a
// part lies beyond the part's old length, which the undo cuts back to.
//
// The after-hash is SHA-256 over: the five files' lengths (8 bytes each);
// for each saved range, the count of its bytes that the file now holds
// (8 bytes) and those bytes; for each of the five files, the bytes beyond
// its length before the run. An undo refuses to write when the archive no
// longer hashes to it: something else changed the archive since.
//
// A last record that is not "DONE" and does not check out (cut short,
// length past the end, checksum wrong) was being written when its run was
// stopped, before any archive byte changed: it is dropped. Anything else
// that does not check out is damage, and nothing is written from it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/sha256.h"
#include "platform/file.h"

inline constexpr wchar_t kUndoJournalFileName[] = L"LINKDATA.undo";

// The archive's files as the journal numbers them: the parts, then the index.
inline constexpr unsigned kArchiveFileCount = 5;
inline constexpr uint32_t kIndexFileNumber = 4;

// Journal records are written, read and checked in pieces of this size, and
// saved bytes are copied in them: no range is ever held whole unless a
// record is asked to hold it.
inline constexpr uint32_t kJournalChunk = 1 << 20;

struct SavedRange {
  uint32_t file = 0;
  uint64_t offset = 0;
  // The saved bytes, when the record holds them in memory.
  std::vector<uint8_t> bytes;
  // Otherwise, when `in` is set: where they lie, `length` bytes at `at` of
  // the archive file they are saved from or the journal they were read
  // back from, which must stay open and unchanged while the record is used.
  CFile* in = nullptr;
  uint64_t at = 0;
  uint64_t length = 0;

  uint64_t Length() const { return in != nullptr ? length : bytes.size(); }
};

// Copies `count` saved bytes of `range`, from its byte `from` on.
void ReadSaved(const SavedRange& range, uint64_t from, uint8_t* out, uint32_t count);

struct UndoRecord {
  uint64_t time = 0;
  Sha256Digest patchHash{};
  std::string patchName;
  std::array<uint64_t, kArchiveFileCount> lengths{};
  std::vector<SavedRange> ranges;
};

// Where a record's saved ranges lie and how long the files were, without
// the bytes: all that telling the archive's state needs.
struct RecordShape {
  struct Extent {
    uint32_t file;
    uint64_t offset;
    uint64_t length;
  };
  std::array<uint64_t, kArchiveFileCount> lengths{};
  std::vector<Extent> ranges;
};
RecordShape ShapeOf(const UndoRecord& record);

// Reads into memory the saved bytes that `record` only points at.
void LoadSavedBytes(UndoRecord& record);

// Reads exactly `length` bytes at `at`, in pieces of at most 1 MiB; a short
// read raises CFileException (end of file).
void ReadExactly(CFile& file, uint64_t at, uint8_t* buffer, uint64_t length);

// The record as the journal stores it, state "OPEN".
std::vector<uint8_t> EncodeUndoRecord(const UndoRecord& record);

// The after-hash the archive has when it is exactly as it was before the
// record's run, computed from the record alone.
Sha256Digest StateHashBefore(const UndoRecord& record);

enum class JournalError {
  kNone,
  kDamaged,             // bytes that no interrupted write explains
  kUnsupportedVersion,  // written by a later format
};

// One record that checked out.
struct JournalSlot {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool done = false;
  Sha256Digest afterHash{};  // in force when done
};

// What reading the journal found.
struct JournalScan {
  JournalError error = JournalError::kNone;
  std::string problem;  // what is wrong, when error is set
  std::vector<JournalSlot> slots;
  // Where the records that check out end. Bytes beyond it are a record cut
  // while it was written (or a cut header when it is 0), to be dropped.
  uint64_t validEnd = 0;
  uint64_t fileLength = 0;
  // The newest record that checks out, decoded.
  std::optional<UndoRecord> last;

  bool ok() const { return error == JournalError::kNone; }
  bool HasCutTail() const { return validEnd < fileLength; }
};

// Whether the records read back from a journal hold their saved bytes, or
// point at them in the journal file (which then stays open while they are
// used): memory that does not grow with the saved entries.
enum class SavedBytes { kLoad, kLeaveInFile };

// Reads and checks every record of an open journal file, in pieces of at
// most kJournalChunk bytes. Raises CFileException only when the file
// cannot be read.
JournalScan ScanJournal(CFile& file, SavedBytes saved = SavedBytes::kLoad);

// The journal file of a game folder, opened for reading and writing with
// exclusive sharing.
class UndoJournal {
 public:
  explicit UndoJournal(std::wstring path, SavedBytes saved = SavedBytes::kLoad);
  const std::wstring& path() const { return path_; }

  enum class Opened { kOpened, kMissing, kCannotOpen };
  // Opens the journal when it exists, and reads it (raising
  // CFileException when it cannot be read).
  Opened OpenExisting();
  // Opens the journal, creating it empty when there is none; false when
  // it cannot be.
  bool OpenOrCreate();
  bool IsOpen() const { return file_.IsOpen(); }
  const JournalScan& scan() const { return scan_; }

  // Drops a cut record left at the end, creating nothing.
  void DropCutTail();

  // Appends `record` as "OPEN" (opening or creating the file if needed,
  // dropping any cut record first) and flushes it, and the folder when the
  // file is new. The record goes out in pieces, its checksum last, before
  // the flush. Raises CFileException when the journal cannot be opened or
  // holds damage. Returns the new record's slot and, when asked, the
  // record's StateHashBefore, taken from the same pass over its bytes.
  JournalSlot Append(const UndoRecord& record, Sha256Digest* stateHashBefore = nullptr);
  // The journal file's length once Append(record) is done: what a dry run
  // counts on the disk for it.
  uint64_t LengthAfterAppend(const UndoRecord& record) const;

  // Writes the after-hash and its check, flushes, then turns the record
  // "DONE" and flushes again.
  void MarkDone(JournalSlot& slot, const Sha256Digest& afterHash);
  // Turns a finished record back to "OPEN" and flushes: an undo that is cut
  // short is then completed by the next run, like an interrupted run.
  void MarkOpen(JournalSlot& slot);

  // Removes the newest record (`slot`), and the file with it when it was
  // the only one; flushes.
  void DropLast(const JournalSlot& slot);

  void Close();

 private:
  void WriteHeaderIfMissing();

  std::wstring path_;
  SavedBytes saved_;
  CFile file_;
  JournalScan scan_;
  bool created_ = false;  // by this object: the folder needs a flush
};
