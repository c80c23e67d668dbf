/*
 * Flags the saved ranges that a motion record writes into, as far as the size limits allow. Each
 * record that passes the filters is turned into an entry offset, which is then looked up among the
 * saved ranges.
 */
#include "app/partly_written_ranges.h"

#include "archive/editions.h"

std::vector<bool> RangesWrittenInPart(PartViews& views, const PatchRecord* records,
                                      uint32_t recordCount, uint32_t edition,
                                      const BaseState* states, const UndoRecord& record) {
  std::vector<bool> kept(record.ranges.size(), false);
  uint64_t total = 0;
  for (uint32_t r = 0; r < recordCount; ++r) {
    const PatchRecord& motion = records[r];
    if (motion.type != PATCH_TYPE_MOTION || motion.dataLength == 0 ||
        motion.partNumber >= kPartCount)
      continue;
    // Null states means that no record is known to be in place, so none is skipped here.
    if (states != nullptr && states[r] == BaseState::kInPlace) continue;
    CMIROFile_BIN_ZD3& view = views[motion.partNumber];
    const uint32_t index = TranslateEntryIndex(edition, motion.partNumber, motion.entryIndex);
    // An entry written in a copy is written in the part's growth.
    if (index >= view.GetEntryCount() || view.IsEntryCompressed(index) ||
        view.SharesStoredBytes(index))
      continue;
    const uint64_t at = view.GetEntryOffset(index);
    for (size_t s = 0; s < record.ranges.size(); ++s) {
      const SavedRange& range = record.ranges[s];
      if (range.file != motion.partNumber || at < range.offset ||
          at >= range.offset + range.Length())
        continue;
      // Testing kept first counts a range once, however many records fall in it. When the total is
      // nearly used up, a large range is passed over but a later, smaller one may still fit.
      if (!kept[s] && range.Length() <= kPartlyWrittenRangeKept &&
          total + range.Length() <= kPartlyWrittenBytesKept) {
        kept[s] = true;
        total += range.Length();
      }
      break;
    }
  }
  return kept;
}
