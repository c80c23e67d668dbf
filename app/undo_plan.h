// What a patch run may change, worked out before it changes anything, and
// the undo journal record that holds those bytes as they are.
#pragma once

#include <cstdint>
#include <vector>

#include "app/base_state.h"
#include "app/part_opening.h"
#include "archive/archive_index.h"
#include "archive/archive_range.h"
#include "journal/undo_rollback.h"
#include "payload/patch_digest.h"
#include "payload/patch_format.h"

// The ranges the records may overwrite: every entry stored uncompressed
// that a data or motion record targets (the whole entry; a motion region
// lies inside it), and the index record of every compressed entry that
// one targets (an expansion rewrites it) and of every entry on stored
// bytes another entry shares (it is moved to a copy, and its bytes stay).
// What an expansion or a move appends lies beyond the part's current end
// and needs no saving. With `states` (one per record), a record whose
// target already holds its data changes nothing and plans nothing.
std::vector<ArchiveRange> PlanUndoRanges(PartViews& views, const PatchRecord* records,
                                         uint32_t recordCount, uint32_t edition,
                                         const BaseState* states = nullptr);

// Whether the run may rewrite an index record (it expands or moves a
// target): the index must then be writable before the first write.
bool MayRewriteIndexRecord(PartViews& views, const PatchRecord* records, uint32_t recordCount,
                           uint32_t edition, const BaseState* states = nullptr);

// The record of the files' lengths and the planned ranges (clipped to
// their files, sorted, and a range that lies inside another left out, so
// that each saved range is one entry or one index record), whose saved
// bytes point into `files` (which must stay open and unchanged while it is
// used): it is written to the journal straight from the archive.
UndoRecord PointUndoRecord(const std::vector<ArchiveRange>& ranges, const ArchiveFileSet& files);
// The same record, holding the saved bytes.
UndoRecord CaptureUndoRecord(const std::vector<ArchiveRange>& ranges, const ArchiveFileSet& files);
// Makes `record`'s saved index records hold their bytes, taken from
// `index` as it was read (nothing staged yet, the file held since), so
// that saving them reads nothing again.
void TakeIndexRecordsFrom(const ArchiveIndex& index, UndoRecord& record);

// The form of the patch digest a journal of format `version` names a
// patch run by (payload/patch_digest.h).
PatchDigestKind JournalPatchDigestKind(uint32_t version);

// The patch digest (of the journal's format `version`) of a patch: of its
// header, its record table and each record's data, in that format's form;
// what a finished record of a run of it holds (RecordedPatchDigest).
JournalDigest PatchDigest(uint32_t version, CFile& payload, const PatchHeader& header,
                          const PatchRecord* records);
