/*
 * Walks a run's patch records in table order and hands the visitor those that will write, with
 * their part's view and translated entry index.
 */
#include "app/written_targets.h"

#include "archive/editions.h"

void ForEachWrittenTarget(PartViews& views, const PatchRecord* records, uint32_t recordCount,
                          uint32_t edition, const BaseState* states,
                          const WrittenTargetVisitor& visit) {
  for (uint32_t r = 0; r < recordCount; ++r) {
    const PatchRecord& record = records[r];
    // The part number is checked before it is used to index `views` and to translate the entry.
    if (record.dataLength == 0 || record.partNumber >= kPartCount) continue;
    if (states != nullptr && states[r] == BaseState::kInPlace) continue;
    if (record.type != PATCH_TYPE_DATA && record.type != PATCH_TYPE_MOTION) continue;
    CMIROFile_BIN_ZD3& view = views[record.partNumber];
    const uint32_t index = TranslateEntryIndex(edition, record.partNumber, record.entryIndex);
    if (index >= view.GetEntryCount()) continue;  // no target: nothing is written
    visit(record, view, index);
  }
}
