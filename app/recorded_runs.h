// The finished runs a game folder's journal records, read back without
// their saved bytes, and which of them last changed a given entry: what a
// refusal needs to name the run that stands in the way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "journal/undo_record.h"

class CMIROFile_BIN_ZD3;
class UndoJournal;
struct PatchMetadata;

struct RecordedRun {
  uint32_t number = 0;  // its place in the journal, the oldest 1
  UndoRecord record;    // the saved ranges point into the journal file
};

// Every finished record of a journal that checked out, oldest first; empty
// when it is not open or does not check out. The journal must stay open
// while the runs are used.
std::vector<RecordedRun> ReadRecordedRuns(UndoJournal& journal);

// Whether `run` saved the bytes of entry `index` of part `part` (at
// `entryOffset` of the part, as `view` lists it) or the entry's index record.
bool RunChanged(const UndoRecord& run, const CMIROFile_BIN_ZD3& view, uint32_t part, uint32_t index,
                uint64_t entryOffset);

// The newest of `runs` that changed that entry; null when none did.
const RecordedRun* LastRunThatChanged(const std::vector<RecordedRun>& runs,
                                      const CMIROFile_BIN_ZD3& view, uint32_t part, uint32_t index);

// "Mod One 1.0" when the run was recorded by a patch titled `title`
// (another version of it, or the same), else empty.
std::wstring SameTitleRunName(const UndoRecord& run, const std::string& title);
