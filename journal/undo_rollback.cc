/*
 * Proves that an undo record fits the archive, then puts its saved bytes back. ProveRollback only
 * reads: it builds in memory the index the rollback would leave, compares its hash with the
 * recorded one and tests the saved ranges and part lengths against it. RollBack does the writing
 * and checks none of this itself, so the proof has to come first. When records are undone one
 * after another, a RollbackScratch spares reading the index again, provided FollowRollBack is
 * called for each record rolled back.
 */
#include "journal/undo_rollback.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/archive_folder.h"
#include "archive/index_entry.h"
#include "archive/index_slice.h"
#include "journal/state_hash.h"
#include "journal/undo_restored_archive.h"
#include "platform/text.h"

namespace {

// How many of `length` bytes from `at` the file (`fileLength` bytes) holds.
uint64_t HeldBytes(uint64_t fileLength, uint64_t at, uint64_t length) {
  // A 100-byte file holds 10 of 20 bytes asked for at 90, and none at 100. Testing `at` first
  // keeps the subtraction from wrapping.
  return at >= fileLength ? 0 : std::min(length, fileLength - at);
}

// Positioned writes: a 32-byte index record lands whole or not at all.
void WriteRange(CFile& file, const SavedRange& range, std::vector<uint8_t>& piece) {
  const uint64_t length = range.Length();
  for (uint64_t done = 0; done < length;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - done, CFile::kIoChunk));
    piece.resize(n);
    ReadSaved(range, done, piece.data(), n);
    file.WriteAt(range.offset + done, piece.data(), n);
    done += n;
  }
}

// Restores the ranges of one file; true when any byte was written.
bool RestoreRanges(const UndoRecord& record, uint32_t fileNumber, CFile& file, unsigned& restored) {
  bool wrote = false;
  const uint64_t length = file.GetLength();
  std::vector<uint8_t> now, saved;
  for (const SavedRange& range : record.ranges) {
    if (range.file != fileNumber) continue;
    // Ranges already in place are skipped, so a rollback repeated after a stop writes only what is
    // still missing, and a file with nothing to restore reports no write.
    if (HoldsSavedBytes(file, length, range, now, saved)) continue;
    WriteRange(file, range, saved);
    ++restored;
    wrote = true;
  }
  return wrote;
}

// The entries of one part as (offset, end), sorted by offset, each end
// raised to the largest end so far: "some entry that starts at or before
// x reaches y" is then one search.
struct PartExtents {
  std::vector<std::pair<uint64_t, uint64_t>> spans;

  // Pairing the offset with the largest end makes the search step over entries that start exactly
  // at `offset`, so the one before the result is the last that starts at or before it. With spans
  // (0,100) and (200,300), 50 bytes at 220 are covered, since 80 are left there; 10 bytes at 120
  // are not, since the span before ends at 100.
  bool Covers(uint64_t offset, uint64_t length) const {
    auto it = std::upper_bound(spans.begin(), spans.end(), std::make_pair(offset, UINT64_MAX));
    if (it == spans.begin()) return false;
    --it;
    return it->second >= offset && it->second - offset >= length;
  }
};

PartExtents ExtentsOf(const IndexEntry* entries, const IndexSlice& slice) {
  PartExtents extents;
  for (uint32_t i = slice.first; i < slice.first + slice.count; ++i) {
    const IndexEntry& e = entries[i];
    // An entry whose size would carry it past 64 bits is held at the largest value instead of
    // wrapping to a small end.
    const uint64_t end =
        e.storedSize > UINT64_MAX - e.offset ? UINT64_MAX : e.offset + e.storedSize;
    extents.spans.emplace_back(e.offset, end);
  }
  std::sort(extents.spans.begin(), extents.spans.end());
  uint64_t reach = 0;
  // Relies on the sort above. Entries (0,500) and (100,150) become (0,500) and (100,500), so a
  // range at 200 is still found inside the first entry.
  for (auto& span : extents.spans) span.second = reach = std::max(reach, span.second);
  return extents;
}

// Index files of 4 GiB or more are beyond what the views handle.
constexpr uint64_t kMaxRestoredIndexLength = 0xFFFFFFFFull;

std::string FileName(uint32_t file) { return WideToUtf8(ArchiveFolder::FileName(file)); }

}  // namespace

// False when the file ends before the range does, so nothing past the end is read; an empty range
// counts as held. The two vectors are only buffers the caller lends, to be reused from range to
// range.
bool HoldsSavedBytes(CFile& file, uint64_t fileLength, const SavedRange& range,
                     std::vector<uint8_t>& now, std::vector<uint8_t>& saved) {
  const uint64_t length = range.Length();
  if (HeldBytes(fileLength, range.offset, length) != length) return false;
  for (uint64_t done = 0; done < length;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - done, CFile::kIoChunk));
    now.resize(n);
    saved.resize(n);
    file.ReadExactlyAt(range.offset + done, now.data(), n);
    ReadSaved(range, done, saved.data(), n);
    if (std::memcmp(now.data(), saved.data(), n) != 0) return false;
    done += n;
  }
  return true;
}

// kChangedSince means the archive no longer fits the record, kDamaged that the record itself would
// leave a bad archive. Without an after-hash, as for an interrupted run, the last two checks are
// left out, because no finished state is known. Nullopt means the rollback may go ahead.
std::optional<RollbackRefusal> ProveRollback(const UndoRecord& record, const ArchiveFileSet& files,
                                             const JournalDigest* afterHash,
                                             RollbackScratch* scratch) {
  const auto changed = [](std::string problem) {
    return RollbackRefusal{RollbackRefusal::Kind::kChangedSince, std::move(problem)};
  };
  const auto damaged = [](std::string problem) {
    return RollbackRefusal{RollbackRefusal::Kind::kDamaged,
                           "the newest record " + std::move(problem)};
  };
  std::array<uint64_t, kPartCount> lengthsNow{}, restoredLengths{};
  for (unsigned f = 0; f < kArchiveFileCount; ++f) {
    const uint64_t now = files[f]->GetLength();
    // A run only appends; the index never grows.
    if (record.lengths[f] > now || (f == kIndexFileNumber && record.lengths[f] != now))
      return changed(FileName(f) + " is " + std::to_string(now) + " bytes long, the record says " +
                     std::to_string(record.lengths[f]));
    if (f < kPartCount) {
      lengthsNow[f] = now;
      restoredLengths[f] = record.lengths[f];
    }
  }
  const uint64_t indexLength = record.lengths[kIndexFileNumber];
  // No run opens an index this long, so no run can have recorded one.
  if (indexLength > kMaxRestoredIndexLength) return damaged("restores an index too long to open");
  // Has to pass before saved records are placed by offset / sizeof(IndexEntry) below: with 32-byte
  // records, offset 64 is entry 2, while 70 would fall inside one.
  for (const SavedRange& range : record.ranges) {
    if (range.file == kIndexFileNumber &&
        (range.offset % sizeof(IndexEntry) != 0 || range.Length() != sizeof(IndexEntry)))
      return changed("a saved index range at byte " + std::to_string(range.offset) +
                     " is not one record");
  }
  // The index as the rollback would leave it: the file, with the saved
  // records put back. Its length is the file's own, checked above; a
  // partial last record is hashed, never read as one.
  RollbackScratch local;
  RollbackScratch& s = scratch != nullptr ? *scratch : local;
  if (!s.indexKnown || s.index.size() != indexLength) {
    // Cleared before the read, so that if reading raises, a half-filled buffer is not taken for
    // the index next time. The kept hash belonged to the old bytes and goes too.
    s.indexKnown = false;
    s.hashVersion = 0;
    s.index.resize(static_cast<size_t>(indexLength));
    files[kIndexFileNumber]->ReadExactlyAt(0, s.index.data(), indexLength);
    s.indexKnown = true;
  }
  // An index of 100 bytes gives 3 entries and 96 whole bytes; the other 4 take part in the hash
  // only.
  const uint32_t count = static_cast<uint32_t>(indexLength / sizeof(IndexEntry));
  const uint64_t whole = uint64_t{count} * sizeof(IndexEntry);
  s.now.resize(count);
  if (whole != 0) std::memcpy(s.now.data(), s.index.data(), static_cast<size_t>(whole));
  const bool savedIndex =
      std::any_of(record.ranges.begin(), record.ranges.end(),
                  [](const SavedRange& range) { return range.file == kIndexFileNumber; });
  // Without saved records the index restored is the index now.
  std::vector<IndexEntry>& index = savedIndex ? s.restored : s.now;
  JournalDigest indexHash{};
  if (savedIndex) {
    s.restored = s.now;
    for (const SavedRange& range : record.ranges) {
      if (range.file == kIndexFileNumber)
        ReadSaved(range, 0,
                  reinterpret_cast<uint8_t*>(&s.restored[range.offset / sizeof(IndexEntry)]),
                  sizeof(IndexEntry));
    }
    // Taken before RestoredArchiveProblem runs, since that clears compression fields in these
    // entries and the hash would no longer match.
    JournalHash hash(record.version);
    hash.Update(s.restored.data(), static_cast<size_t>(whole));
    hash.Update(s.index.data() + whole, static_cast<size_t>(indexLength - whole));
    indexHash = hash.Finish();
  } else {
    // This hash is of the index as it stands, so it can serve several records. It is kept per
    // format version, because the versions do not all use the same hash.
    if (s.hashVersion != record.version) {
      JournalHash hash(record.version);
      hash.Update(s.index.data(), s.index.size());
      s.hash = hash.Finish();
      s.hashVersion = record.version;
    }
    indexHash = s.hash;
  }
  // With the saved records back in place, any remaining difference lies in index bytes the record
  // did not save, and a rollback would not mend it.
  if (indexHash != record.indexHash)
    return changed(FileName(kIndexFileNumber) + " has records changed that the run did not save");
  for (uint32_t part = 0; part < kIndexFileNumber; ++part) {
    std::optional<PartExtents> extents;
    for (const SavedRange& range : record.ranges) {
      if (range.file != part) continue;
      // Built only for a part that has saved ranges, and from the restored index: the saved bytes
      // belong where the entries lay before the run, which the present index may no longer show.
      if (!extents) {
        const auto slice = ScanIndexForPart(index.data(), count, part);
        if (!slice) return changed(FileName(part) + " has no run of records in the index");
        extents = ExtentsOf(index.data(), *slice);
      }
      if (!extents->Covers(range.offset, range.Length()))
        return changed("a saved range of " + FileName(part) + " at byte " +
                       std::to_string(range.offset) + " lies in no entry");
    }
  }
  // May change s.now and s.restored, but not s.index, so the kept copy still equals the file.
  if (auto problem = RestoredArchiveProblem(index, s.now, restoredLengths, lengthsNow))
    return damaged(std::move(*problem));
  // A run that appends also saves the index records it redirects, so grown parts with no saved
  // range contradict each other.
  if (afterHash != nullptr && record.ranges.empty() && restoredLengths != lengthsNow)
    return damaged("saved nothing, yet its run changed the archive");
  // The checks so far looked at lengths and the index; this one also notices a part whose contents
  // changed with its length intact.
  if (afterHash != nullptr && ArchiveStateHash(record, files) != *afterHash)
    return changed("the archive is not as the run left it");
  return std::nullopt;
}

// Repeats on the kept index what RollBack did to the file. Without it the next proof would find a
// copy of the right size and judge an older record by outdated bytes. With no index kept there is
// nothing to do, as the next proof reads the file.
void RollbackScratch::FollowRollBack(const UndoRecord& record) {
  if (!indexKnown) return;
  // RollBack writes the saved ranges in order (one that already holds its
  // bytes is the same either way), then cuts the index to its old length.
  for (const SavedRange& range : record.ranges) {
    if (range.file != kIndexFileNumber) continue;
    hashVersion = 0;
    const uint64_t length = range.Length();
    // A range that does not fit gives up the copy instead of writing past it; the next proof then
    // reads the index afresh. The offset is tested first so that the subtraction cannot wrap.
    if (range.offset > index.size() || index.size() - range.offset < length) {
      indexKnown = false;
      return;
    }
    for (uint64_t done = 0; done < length;) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - done, CFile::kIoChunk));
      ReadSaved(range, done, index.data() + range.offset + done, n);
      done += n;
    }
  }
  if (record.lengths[kIndexFileNumber] > index.size()) {
    indexKnown = false;
    return;
  }
  if (record.lengths[kIndexFileNumber] != index.size()) hashVersion = 0;
  index.resize(static_cast<size_t>(record.lengths[kIndexFileNumber]));
}

// The index is restored and flushed before any part is cut. The run's index records may point at
// copies it appended, and cutting those first would, after a stop midway, leave records pointing
// past the end of their part. Returns how many ranges had to be written.
unsigned RollBack(const UndoRecord& record, const ArchiveFileSet& files) {
  unsigned restored = 0;
  CFile& index = *files[kIndexFileNumber];
  // RestoreRanges stands on the left so that it runs whatever the length is.
  if (RestoreRanges(record, kIndexFileNumber, index, restored) ||
      index.GetLength() != record.lengths[kIndexFileNumber]) {
    index.SetLength(record.lengths[kIndexFileNumber]);
    index.Flush();
  }
  for (uint32_t part = 0; part < kIndexFileNumber; ++part) {
    CFile& file = *files[part];
    // `changed` also covers a part that was only cut, so it is flushed too, while an untouched
    // part costs no flush.
    bool changed = RestoreRanges(record, part, file, restored);
    if (file.GetLength() != record.lengths[part]) {
      file.SetLength(record.lengths[part]);
      changed = true;
    }
    if (changed) file.Flush();
  }
  return restored;
}
