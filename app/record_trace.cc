#include "app/record_trace.h"

#include "archive/part_view.h"

const wchar_t* RecordOutcomeText(RecordOutcome outcome) {
  switch (outcome) {
    case RecordOutcome::kNoLine:
      return L"";
    case RecordOutcome::kDone:
      return L"Done";
    case RecordOutcome::kCannotExpand:
      return L"\tCan't expand data";
    case RecordOutcome::kCannotExpandMotion:
      return L"\tCan't expand motion data";
    case RecordOutcome::kNoMotionRegion:
      return L"\tCan't locate motion data";
    case RecordOutcome::kUnknownType:
      return L"Unsupport data type";
    case RecordOutcome::kLengthDiffers:
      return L"Unmatch data length";
    case RecordOutcome::kOutsideThePart:
      return L"\tCan't locate data";
    case RecordOutcome::kNotTheBase:
      return L"\tNot the data this patch was made for";
  }
  return L"";
}

void NoteEntry(RecordTrace& trace, CMIROFile_BIN_ZD3& view, uint32_t index) {
  trace.index = index;
  trace.entryCount = view.GetEntryCount();
  if (index < view.GetEntryCount()) {
    trace.compressed = view.IsEntryCompressed(index);
    trace.storedOffset = view.GetEntryOffset(index);
    trace.storedSize = view.GetEntryStoredSize(index);
    trace.shared = !trace.compressed && view.SharesStoredBytes(index);
  }
}

EntryState DecideEntryState(const RecordTrace& t, bool expandedEarlier, bool movedEarlier) {
  const uint32_t type = t.record.type;
  if (type != PATCH_TYPE_DATA && type != PATCH_TYPE_MOTION) return EntryState::kBadType;
  if (t.index >= t.entryCount) return EntryState::kOutOfRange;
  if (t.resize) return t.resized ? EntryState::kResized : EntryState::kNotResized;
  if (t.expanded) return EntryState::kExpanded;
  if (t.compressed) return EntryState::kNotExpanded;
  if (t.moved) return EntryState::kMoved;
  if (t.shared && (t.outcome == RecordOutcome::kCannotExpand ||
                   t.outcome == RecordOutcome::kCannotExpandMotion))
    return EntryState::kNotMoved;
  if (movedEarlier) return EntryState::kMovedEarlier;
  return expandedEarlier ? EntryState::kExpandedEarlier : EntryState::kUncompressed;
}
