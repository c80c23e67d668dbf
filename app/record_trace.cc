#include "app/record_trace.h"

#include "app/next_steps.h"
#include "archive/editions.h"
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

std::wstring RecordOutcomeReason(const RecordTrace& trace, CMIROFile_BIN_ZD3& view) {
  const PatchRecord& record = trace.record;
  const uint32_t index = trace.index;
  const std::wstring part = std::wstring(kPartNames[record.partNumber]) + kPartFileExtension;
  const std::wstring entry = L"entry " + std::to_wstring(index);
  const bool inRange = index < view.GetEntryCount();
  const std::wstring noSuchEntry = part + L": it has no " + entry + L" (it holds " +
                                   std::to_wstring(view.GetEntryCount()) + L" entries); ";
  switch (trace.outcome) {
    case RecordOutcome::kNoLine:
    case RecordOutcome::kDone:
    case RecordOutcome::kNotTheBase:  // explained once for the whole run
      return {};
    case RecordOutcome::kCannotExpand:
    case RecordOutcome::kCannotExpandMotion: {
      // A resize record's entry, or one on shared stored bytes, is written
      // as a copy of its own; any other was compressed and did not decode.
      if (!trace.resize && !trace.shared)
        return part + L": " + entry +
               L" is stored compressed and does not decode, so its "
               L"data is damaged; " +
               kRestoreGame + L".";
      const std::wstring why =
          !trace.resize
              ? L" shares its stored bytes with another entry, so it is written only as a "
                L"copy of its own"
              : L" gets data of another length from this patch, which goes to a copy of "
                L"its own";
      return part + L": " + entry + why +
             (inRange && view.GetEntryOffset(index) == 0
                  ? std::wstring(L", and as the first entry of the part it cannot be moved; "
                                 L"this patch cannot change it.")
                  : std::wstring(L", which needs ") + kIndexFileName +
                        L" opened for writing; close other programs and clear its read-only "
                        L"mark.");
    }
    case RecordOutcome::kNoMotionRegion:
      return (inRange ? part + L": " + entry +
                            L" holds no motion data where this patch "
                            L"expects it; "
                      : noSuchEntry) +
             kOtherVersion + L".";
    case RecordOutcome::kUnknownType:
      return L"Record " + std::to_wstring(trace.number) + L" of this patch has type " +
             std::to_wstring(record.type) +
             L", which this patcher does not know; ask the "
             L"patch's author for one made with this patcher.";
    case RecordOutcome::kLengthDiffers:
      return (inRange
                  ? part + L": " + entry + L" holds " + std::to_wstring(trace.targetSize) +
                        L" bytes where this patch has " + std::to_wstring(record.dataLength) + L"; "
                  : noSuchEntry) +
             kOtherVersion + L".";
    case RecordOutcome::kOutsideThePart:
      return std::wstring(kIndexFileName) + L": it places " + entry + L" of " + part +
             L" past the part's end, so it is damaged; " + kRestoreGame + L".";
  }
  return {};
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
