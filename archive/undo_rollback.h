// Putting an archive back as an undo journal record says it was before its
// run, and telling whether the archive is still as that run left it.
#pragma once

#include <array>

#include "archive/undo_journal.h"
#include "platform/file.h"

// The archive's files in journal order: parts 0 to 3, then the index.
using ArchiveFileSet = std::array<CFile*, kArchiveFileCount>;

// The after-hash (as the journal defines it) of the archive as it is now.
// Reads every saved range and every byte beyond a file's old length.
Sha256Digest ArchiveStateHash(const RecordShape& shape, const ArchiveFileSet& files);
inline Sha256Digest ArchiveStateHash(const UndoRecord& record, const ArchiveFileSet& files) {
  return ArchiveStateHash(ShapeOf(record), files);
}

// Restores the record's saved ranges and cuts every file back to its old
// length, then flushes. Index records go first, so that at no moment does
// the index point past a part's old end. Running it again after it was cut
// short gives the same result. Returns how many saved ranges held other
// bytes than the saved ones (the entries it restored). Saved bytes are
// read in pieces, from memory or the journal, never from `files` itself.
unsigned RollBack(const UndoRecord& record, const ArchiveFileSet& files);
