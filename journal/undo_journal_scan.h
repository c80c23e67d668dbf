// Reading an undo journal back: every record checked before anything in it
// is believed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "journal/record_state.h"
#include "journal/undo_record.h"
#include "platform/file.h"

enum class JournalError {
  kNone,
  kDamaged,             // bytes that no interrupted write explains
  kUnsupportedVersion,  // written by another format
};

// One run's record in the journal file: as read back, a sealed record that
// checked out (open, ended or done, record_state.h).
struct JournalSlot {
  uint64_t offset = 0;
  uint64_t length = 0;
  // An ended record is a finished run whose "DONE" did not reach the disk.
  RecordState state = RecordState::kAbsent;
  JournalDigest checksum{};
  JournalDigest afterHash{};  // in force when HasEnd()
  // Format 4, in force when HasEnd(): the whole patch's digest
  // (RecordedPatchDigest).
  JournalDigest patchDigest{};

  bool done() const { return state == RecordState::kDone; }
  bool HasEnd() const { return ::HasEnd(state); }
  void Transition(RecordState from, RecordState to) { ::Transition(state, from, to); }
};

struct JournalScan {
  JournalError error = JournalError::kNone;
  // The format version its header names, once the header was read whole.
  uint32_t version = 0;
  std::string problem;  // what is wrong, when error is set
  std::vector<JournalSlot> slots;
  // Where the sealed records end. Bytes beyond it were never sealed: a
  // record being written when its run stopped, before any archive byte
  // changed (or a header cut while the journal was created, when it is 0).
  uint64_t validEnd = 0;
  uint64_t fileLength = 0;
  // The newest sealed record, decoded.
  std::optional<UndoRecord> last;
  // Every sealed record, oldest first, one per slot; their saved bytes
  // point into the journal file, which must stay open while they are used.
  std::vector<UndoRecord> records;
  // The unsealed record beyond validEnd, when its body is whole and checks
  // out: a damaged seal is then told from a missing one by the archive.
  std::optional<UndoRecord> unsealed;

  bool ok() const { return error == JournalError::kNone; }
  bool HasUnsealedTail() const { return validEnd < fileLength; }
};

// Checks a scan against itself, in builds with asserts: the slots sealed,
// back to back from the header to validEnd, only the newest not done; no
// slot, record nor unsealed body after damage; an unsealed body only
// beyond validEnd. Reads nothing from the file. Every UndoJournal step
// runs it on the journal it holds.
void AssertJournalConsistent(const JournalScan& scan);

// Whether the records read back hold their saved bytes, or point at them
// in the journal file (which then stays open while they are used).
enum class SavedBytes { kLoad, kLeaveInFile };

// Reads and checks every record of an open journal file, in pieces of at
// most CFile::kIoChunk bytes, each check bounded by the file's length. Raises
// CFileException only when the file cannot be read.
JournalScan ScanJournal(CFile& file, SavedBytes saved = SavedBytes::kLoad);

// The digest of the patch that record `r` of `scan` was run from, as
// payload/patch_digest.h takes it in the journal's format: the body's
// before format 4, the end's from it on; nullopt for a format 4 record
// without its end (an unfinished run, which only a rollback takes back).
std::optional<JournalDigest> RecordedPatchDigest(const JournalScan& scan, size_t r);

// The journal file's header: "PTCHUNDO", the format version, zero.
std::array<uint8_t, undo_layout::kFileHeaderLength> JournalFileHeader(
    uint32_t version = undo_layout::kFormatVersion);
