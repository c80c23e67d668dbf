// Applying the payload's records, in table order, to the opened parts.
#pragma once

#include <cstdint>
#include <vector>

#include "app/base_state.h"
#include "payload/patch_format.h"
#include "app/part_opening.h"
#include "platform/file.h"

// What one record met, for a dry run to explain. Offsets and sizes are as
// the record found them; `expanded` tells that this record expanded it.
struct RecordTrace {
  uint32_t number = 0;  // in the payload's table
  PatchRecord record{};
  uint32_t index = 0;       // translated entry index
  uint32_t entryCount = 0;  // of the part
  bool compressed = false;  // when the record came to it
  uint64_t storedOffset = 0;
  uint32_t storedSize = 0;
  bool expanded = false;
  uint64_t entryOffset = 0;  // once writable
  uint32_t entrySize = 0;
  bool targetFound = false;  // the entry in range, or its motion region located
  uint64_t targetOffset = 0;
  uint32_t targetSize = 0;
  bool sizeChecked = false;  // the record got as far as comparing sizes
  uint64_t partLength = 0;  // when the target was placed
  bool applied = false;
  BaseState base = BaseState::kUnchecked;  // what the base check found
  bool lined = true;  // the record printed a line (a refused run's do not all)
};

// Fills what `trace` says of the entry at `index` of `view` as the record
// comes to it: the index, the part's count and, in range, how it is stored.
void NoteEntry(RecordTrace& trace, CMIROFile_BIN_ZD3& view, uint32_t index);

struct RecordTally {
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
[[nodiscard]] RecordTally ApplyRecords(const PatchRecord* records, uint32_t recordCount, uint32_t edition,
                         CFile& payload, PartViews& views,
                         std::vector<RecordTrace>* trace = nullptr,
                         const BaseState* states = nullptr);
