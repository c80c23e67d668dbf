#include "journal/undo_run_states.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "journal/virtual_archive.h"

namespace {

// Whether `files` hold in `range` the bytes `other` holds there.
bool SameBytes(const ArchiveFileSet& files, const ArchiveFileSet& other,
               const ArchiveRange& range) {
  CFile& a = *files[range.file];
  CFile& b = *other[range.file];
  const auto holds = [&range](CFile& f) {
    return range.offset <= f.GetLength() && f.GetLength() - range.offset >= range.length;
  };
  if (!holds(a) || !holds(b)) return false;
  std::vector<uint8_t> x, y;
  for (uint64_t done = 0; done < range.length;) {
    const uint32_t n =
        static_cast<uint32_t>(std::min<uint64_t>(range.length - done, CFile::kIoChunk));
    x.resize(n);
    y.resize(n);
    a.ReadExactlyAt(range.offset + done, x.data(), n);
    b.ReadExactlyAt(range.offset + done, y.data(), n);
    if (std::memcmp(x.data(), y.data(), n) != 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

bool HoldsEverySavedRange(const UndoRecord& record, const ArchiveFileSet& files,
                          const ArchiveFileSet* original) {
  if (record.ranges.empty()) return false;
  std::vector<uint8_t> now, saved;
  for (const SavedRange& range : record.ranges) {
    if (original != nullptr && SameBytes(files, *original, range.Range())) continue;
    CFile& file = *files[range.file];
    const uint64_t length = range.Length();
    const uint64_t fileLength = file.GetLength();
    if (range.offset > fileLength || fileLength - range.offset < length) return false;
    if (!HoldsSavedBytes(file, fileLength, range, now, saved)) return false;
  }
  return true;
}

std::vector<RunState> RecordedRunStates(const JournalScan& scan, const ArchiveFileSet& files) {
  assert(scan.ok());
  const size_t count = std::min(scan.records.size(), scan.slots.size());
  std::vector<RunState> states(count, RunState::kChangedSince);
  std::vector<bool> damaged(count, false);
  VirtualArchive archive(files);
  RollbackScratch scratch;
  for (size_t r = count; r-- > 0;) {
    const UndoRecord& record = scan.records[r];
    const JournalSlot& slot = scan.slots[r];
    const JournalDigest* after = slot.HasEnd() ? &slot.afterHash : nullptr;
    const auto refusal = ProveRollback(record, archive.files(), after, &scratch);
    if (!refusal) states[r] = RunState::kInstalled;
    // A record that cannot be right is never taken for one whose entries
    // came back: nothing is dropped on its word.
    if (refusal && refusal->kind == RollbackRefusal::Kind::kDamaged) damaged[r] = true;
    (void)RollBack(record, archive.files());
    scratch.FollowRollBack(record);
  }
  // The archive before the first run is now in `archive`: an entry that
  // holds those bytes again (a repair) is back as well as one that holds
  // the bytes its run replaced.
  for (size_t r = 0; r < count; ++r)
    if (states[r] == RunState::kChangedSince && !damaged[r] &&
        HoldsEverySavedRange(scan.records[r], files, &archive.files()))
      states[r] = RunState::kNoLongerInstalled;
  return states;
}

const char* RunStateName(RunState state) {
  switch (state) {
    case RunState::kInstalled:
      return "installed";
    case RunState::kNoLongerInstalled:
      return "no longer installed";
    case RunState::kChangedSince:
      break;
  }
  return "changed since";
}
