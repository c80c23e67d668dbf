// What a patch run may change, worked out before it changes anything, and
// the undo journal record that holds those bytes as they are.
#pragma once

#include <cstdint>
#include <vector>

#include "app/part_opening.h"
#include "app/patch_format.h"
#include "archive/undo_rollback.h"

struct PlannedRange {
  uint32_t file = 0;  // journal numbering: parts 0 to 3, index 4
  uint64_t offset = 0;
  uint64_t length = 0;
};

// The ranges the records may overwrite: every entry stored uncompressed
// that a data or motion record targets (the whole entry; a motion region
// lies inside it), and the index record of every compressed entry that
// one targets (an expansion rewrites it). What an expansion appends lies
// beyond the part's current end and needs no saving. Ranges are clipped to
// their file, sorted, and overlapping ones merged.
std::vector<PlannedRange> PlanUndoRanges(PartViews& views, const PatchRecord* records,
                                         uint32_t recordCount, uint32_t edition);

// The record of the files' lengths and the planned ranges, whose saved
// bytes point into `files` (which must stay open and unchanged while it is
// used): it is written to the journal straight from the archive.
UndoRecord PointUndoRecord(const std::vector<PlannedRange>& ranges, const ArchiveFileSet& files);
// The same record, holding the saved bytes.
UndoRecord CaptureUndoRecord(const std::vector<PlannedRange>& ranges, const ArchiveFileSet& files);

// SHA-256 of a patch: its header, its record table and each record's data.
Sha256Digest PatchDigest(CFile& payload, const PatchHeader& header, const PatchRecord* records);
