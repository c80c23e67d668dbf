/*
 * Decodes the finished runs of an open, checked journal and searches them backwards for the newest
 * whose saved ranges cover a given entry. A separate step turns a run's recorded patch name into a
 * short title and version for display.
 */
#include "app/recorded_runs.h"

#include "archive/archive_files.h"
#include "archive/index_entry.h"
#include "archive/part_view.h"
#include "journal/undo_journal.h"
#include "platform/safe_text.h"
#include "platform/text.h"

std::vector<RecordedRun> ReadRecordedRuns(UndoJournal& journal) {
  std::vector<RecordedRun> runs;
  const JournalScan& scan = journal.scan();
  if (!journal.IsOpen() || !scan.ok()) return runs;
  for (size_t s = 0; s < scan.slots.size(); ++s) {
    const JournalSlot& slot = scan.slots[s];
    if (!slot.done()) continue;
    // The scan checked every record already: this only decodes it again.
    std::string problem;
    auto record =
        DecodeCheckedRecord(journal.file(), scan.version, slot.offset, slot.length, true, problem);
    // One record that fails to decode discards the whole list, so callers never get a partial
    // history.
    if (!record) return {};
    // Skipped slots still count: if slot 2 of 3 is not done, the runs are numbered 1 and 3.
    runs.push_back({static_cast<uint32_t>(s + 1), std::move(*record)});
  }
  return runs;
}

bool RunChanged(const UndoRecord& run, const CMIROFile_BIN_ZD3& view, uint32_t part, uint32_t index,
                uint64_t entryOffset) {
  const uint64_t indexRecord = (uint64_t{view.GetFirstEntry()} + index) * sizeof(IndexEntry);
  for (const SavedRange& saved : run.ranges) {
    if (saved.file == kIndexFileNumber && saved.offset == indexRecord) return true;
    // The first test keeps the unsigned subtraction from wrapping; a range's end is exclusive.
    if (saved.file == part && entryOffset >= saved.offset &&
        entryOffset - saved.offset < saved.Length())
      return true;
  }
  return false;
}

// The result points into `runs`, so it holds only while that vector is neither changed nor
// destroyed.
const RecordedRun* LastRunThatChanged(const std::vector<RecordedRun>& runs,
                                      const CMIROFile_BIN_ZD3& view, uint32_t part,
                                      uint32_t index) {
  if (index >= view.GetEntryCount()) return nullptr;
  const uint64_t offset = view.GetEntryOffset(index);
  for (auto run = runs.rbegin(); run != runs.rend(); ++run)
    if (RunChanged(run->record, view, part, index, offset)) return &*run;
  return nullptr;
}

std::wstring SameTitleRunName(const UndoRecord& run, const std::string& title) {
  // A run of a patch with a title is recorded as "\"TITLE\" version V by A (FILE)".
  if (title.empty()) return {};
  const std::string& name = run.patchName;
  std::string quoted(1, '"');
  quoted.append(title).push_back('"');
  if (name.compare(0, quoted.size(), quoted) != 0) return {};
  std::string rest = name.substr(quoted.size());
  // A title containing a quote could match too early; only a space or the end may follow the
  // closing one.
  if (!rest.empty() && rest[0] != ' ') return {};
  std::string shown = title;
  const std::string versionKey = " version ";
  if (rest.compare(0, versionKey.size(), versionKey) == 0) {
    rest = rest.substr(versionKey.size());
    size_t end = rest.size();
    // A missing marker gives npos, which min ignores; " version 1.0 by X (F)" leaves "1.0".
    for (const char* next : {" by ", " ("}) end = std::min(end, rest.find(next));
    shown.push_back(' ');
    shown.append(rest, 0, end);
  }
  return SafeText(Utf8ToWide(shown));
}
