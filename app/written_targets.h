// The records of a run that write into an entry, with that entry: the one
// walk the undo plan and the space forecast both make, so that they agree
// on which records write (a record with data, for a part that exists, of a
// type that writes, whose base is not already in place, on an entry the
// part has).
#pragma once

#include <cstdint>
#include <functional>

#include "app/base_state.h"
#include "app/part_opening.h"
#include "payload/patch_format.h"

using WrittenTargetVisitor =
    std::function<void(const PatchRecord& record, CMIROFile_BIN_ZD3& view, uint32_t index)>;

// `states`, when given, holds a state per record; `index` is the entry in
// `view` after the edition's translation.
void ForEachWrittenTarget(PartViews& views, const PatchRecord* records, uint32_t recordCount,
                          uint32_t edition, const BaseState* states,
                          const WrittenTargetVisitor& visit);
