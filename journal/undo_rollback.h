// Putting an archive back as an undo journal record says it was before its
// run: proving first that the record fits the archive as it is now, then
// writing.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/index_entry.h"
#include "journal/state_hash.h"
#include "journal/undo_record.h"
#include "platform/file.h"

// Why a rollback was refused: the archive is not as the record says (it
// was changed since), or the record itself cannot be right, whatever its
// checks say (damage).
struct [[nodiscard]] RollbackRefusal {
  enum class Kind { kChangedSince, kDamaged };
  Kind kind = Kind::kChangedSince;
  std::string problem;
};

// Whether rolling `record` back onto the archive as it is now gives back
// exactly the archive before its run, and touches nothing else: the files
// only grew and the index kept its length; each saved index range is one
// whole 32-byte record; the index with the saved records put back equals
// the one before the run (its hash); each saved part range lies inside an
// entry of that index; and, for a finished record (`afterHash` given), the
// archive still hashes as the run left it. Then, as damage: the archive
// it would leave must open as a run opens it (undo_restored_archive.h),
// and a finished record that saved nothing must have changed nothing.
// Reads only; nullopt when all holds.
struct RollbackScratch;
std::optional<RollbackRefusal> ProveRollback(const UndoRecord& record, const ArchiveFileSet& files,
                                             const JournalDigest* afterHash,
                                             RollbackScratch* scratch = nullptr);

// What proving many records in turn keeps between them: the buffers, and
// the index's bytes as the files hold them (read once, then followed
// through each RollBack). A caller that changes the index in any other way
// clears `indexKnown`.
struct RollbackScratch {
  std::vector<uint8_t> index;
  bool indexKnown = false;
  // The hash of `index` in format `hashVersion` (0: none yet), kept until
  // `index` changes: a record that saved no index record restores the
  // index as it is.
  uint32_t hashVersion = 0;
  JournalDigest hash{};
  std::vector<IndexEntry> now, restored;

  // The index as RollBack(record) leaves it; forgotten when that cannot be
  // told without reading (a write or length past the bytes held).
  void FollowRollBack(const UndoRecord& record);
};

// Restores the record's saved ranges and cuts every file back to its old
// length, then flushes. Index records go first, so that at no moment does
// the index point past a part's old end. Running it again after it was cut
// short gives the same result. Returns how many saved ranges held other
// bytes than the saved ones (the entries it restored). Saved bytes are
// read in pieces, from memory or the journal, never from `files` itself.
unsigned RollBack(const UndoRecord& record, const ArchiveFileSet& files);

// True when `file` (`fileLength` bytes long) holds the range's saved bytes,
// all of them, now. Compares piece by piece in `now` and `saved`: neither
// side is ever held whole.
bool HoldsSavedBytes(CFile& file, uint64_t fileLength, const SavedRange& range,
                     std::vector<uint8_t>& now, std::vector<uint8_t>& saved);
