// Applying the payload's records, in table order, to the opened parts.
#pragma once

#include <cstdint>
#include <vector>

#include "app/base_state.h"
#include "app/part_opening.h"
#include "app/record_trace.h"
#include "payload/patch_digest.h"
#include "payload/patch_format.h"
#include "platform/file.h"

namespace platform {
class DryRun;
}

struct [[nodiscard]] RecordTally {
  uint32_t processed = 0;  // records with data: each got a line
  uint32_t failed = 0;     // of those, the ones that did not end in "Done"
};

// Gives each record with data one console line and its outcome; a record
// that cannot be applied is reported and skipped. I/O and memory failures
// raise and stop the run. Before it returns, every part a record was aimed
// at and the index, when expansions rewrote it, are flushed to stable
// storage (after a failure, as far as they can be).
// With `trace`, each record with data adds what it met there (the records
// that an I/O failure stopped excepted). With `states` (one per record),
// a record whose target already holds its data gets "Done" and nothing
// is written or expanded for it.
// Whether a resize record writes entry `index` in place, the entry being
// stored plain at the record's length on bytes of its own, rather than
// giving it a copy.
bool ResizeWritesInPlace(CMIROFile_BIN_ZD3& view, uint32_t index, const PatchRecord& record);

// In `dryRun`, the run's writes are kept only as long as a later record
// needs them (platform::DryRun::AllowForgetting). `digests`, when given,
// takes each record's data digest from the reads that write it (its
// records are `records`).
RecordTally ApplyRecords(const PatchRecord* records, uint32_t recordCount, uint32_t edition,
                         CFile& payload, PartViews& views,
                         std::vector<RecordTrace>* trace = nullptr,
                         const BaseState* states = nullptr, platform::DryRun* dryRun = nullptr,
                         PatchDataDigests* digests = nullptr);
