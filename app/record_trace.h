// What each record met, as the run goes: filled where the run decides it,
// so that a dry run and check --json read it instead of the console.
#pragma once

#include <cstdint>
#include <string>

#include "app/base_state.h"
#include "payload/patch_format.h"

class CMIROFile_BIN_ZD3;

// How a record's console line ends, decided where the line is printed.
enum class RecordOutcome : uint8_t {
  kNoLine,        // a refused run's record that was not the reason
  kDone,          // written, or its target already held its data
  kCannotExpand,  // a data record's compressed entry
  kCannotExpandMotion,
  kNoMotionRegion,
  kUnknownType,
  kLengthDiffers,
  kOutsideThePart,  // the target runs past the part's end
  kNotTheBase,      // its base check refused the run
};

// The text the run prints after "Processing patch NAME: " for `outcome`,
// tab included where the run prints one; empty for kNoLine.
const wchar_t* RecordOutcomeText(RecordOutcome outcome);

struct RecordTrace;
// The reason standard error gives after a record's failure line, from
// what `trace` met (its outcome, how its entry was stored) in `view`;
// empty for a record that was done, and for a base-check refusal, which
// the run explains once for all its records.
std::wstring RecordOutcomeReason(const RecordTrace& trace, CMIROFile_BIN_ZD3& view);

// What the record found at its entry.
enum class EntryState : uint8_t {
  kBadType,          // neither data nor motion: the entry is not looked at
  kOutOfRange,       // the translated index is beyond the part's entries
  kUncompressed,     // stored as it decodes
  kExpanded,         // compressed; this record expanded it
  kExpandedEarlier,  // an earlier record of the run expanded it
  kNotExpanded,      // compressed, and it could not be expanded
  kMoved,            // on stored bytes another entry shares; this record moved it
  kMovedEarlier,     // an earlier record of the run moved it
  kNotMoved,         // on shared stored bytes, and it could not be moved
  kResized,          // a resize record gave it a copy of the record's length
  kNotResized,       // a resize record could not move it
};

// Offsets and sizes are as the record found them; `expanded` tells that
// this record expanded it.
struct RecordTrace {
  uint32_t number = 0;  // in the payload's table
  PatchRecord record{};
  uint32_t index = 0;       // translated entry index
  uint32_t entryCount = 0;  // of the part
  bool compressed = false;  // when the record came to it
  uint64_t storedOffset = 0;
  uint32_t storedSize = 0;
  bool expanded = false;
  // Uncompressed on stored bytes another entry names too, so written only
  // once moved to a copy of its own; `moved` tells that this record did.
  bool shared = false;
  bool moved = false;
  // A resize record; `resized`: its data went to the entry's new copy.
  bool resize = false;
  bool resized = false;
  uint64_t entryOffset = 0;  // once writable
  uint32_t entrySize = 0;
  bool targetFound = false;  // the entry in range, or its motion region located
  uint64_t targetOffset = 0;
  uint32_t targetSize = 0;
  bool sizeChecked = false;  // the record got as far as comparing sizes
  uint64_t partLength = 0;   // when the target was placed
  bool applied = false;
  uint64_t bytesWritten = 0;               // of the record's data, to its target
  BaseState base = BaseState::kUnchecked;  // what the base check found
  RecordOutcome outcome = RecordOutcome::kNoLine;
  EntryState entry = EntryState::kBadType;
};

// Fills what `trace` says of the entry at `index` of `view` as the record
// comes to it: the index, the part's count and, in range, how it is stored.
void NoteEntry(RecordTrace& trace, CMIROFile_BIN_ZD3& view, uint32_t index);

// What the record met at its entry, once it is done with it;
// `expandedEarlier`, `movedEarlier`: an earlier record of the run
// expanded or moved that entry.
EntryState DecideEntryState(const RecordTrace& trace, bool expandedEarlier,
                            bool movedEarlier = false);
