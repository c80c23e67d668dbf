// The saved ranges a run writes only in part: an entry stored plain whose
// motion region a record rewrites. The write tap (journal/write_tap.h)
// takes their saved bytes as the journal record is written and every
// write into them, so that the after-hash reads none of them back.
#pragma once

#include <cstdint>
#include <vector>

#include "app/base_state.h"
#include "app/part_opening.h"
#include "journal/undo_record.h"
#include "payload/patch_format.h"

// The most saved bytes kept so, in all, and of one range.
inline constexpr uint64_t kPartlyWrittenBytesKept = 16u << 20;
inline constexpr uint64_t kPartlyWrittenRangeKept = 1u << 20;

// One flag per saved range of `record` (in its order): whether a record
// writes that range in part. `states` as for PlanUndoRanges.
std::vector<bool> RangesWrittenInPart(PartViews& views, const PatchRecord* records,
                                      uint32_t recordCount, uint32_t edition,
                                      const BaseState* states, const UndoRecord& record);
