#include "archive/undo_rollback.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kChunk = kJournalChunk;

// How many of `length` bytes from `at` the file (`fileLength` bytes) holds.
uint64_t HeldBytes(uint64_t fileLength, uint64_t at, uint64_t length) {
  // The first test keeps the subtraction from wrapping. In a file of 100 bytes, 30 bytes from 90
  // give 10, and from 120 give 0.
  return at >= fileLength ? 0 : std::min(length, fileLength - at);
}

// True when the file holds the range's saved bytes, all of them, now.
// Compares piece by piece: neither side is ever held whole.
bool HoldsSavedBytes(CFile& file, uint64_t fileLength, const SavedRange& range,
                     std::vector<uint8_t>& now, std::vector<uint8_t>& saved) {
  const uint64_t length = range.Length();
  if (HeldBytes(fileLength, range.offset, length) != length) return false;
  for (uint64_t done = 0; done < length;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - done, kChunk));
    now.resize(n);
    saved.resize(n);
    ReadExactly(file, range.offset + done, now.data(), n);
    ReadSaved(range, done, saved.data(), n);
    if (std::memcmp(now.data(), saved.data(), n) != 0) return false;
    done += n;
  }
  return true;
}

// Positioned writes: a 32-byte index record lands whole or not at all.
void WriteRange(CFile& file, const SavedRange& range, std::vector<uint8_t>& piece) {
  const uint64_t length = range.Length();
  for (uint64_t done = 0; done < length;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - done, kChunk));
    piece.resize(n);
    ReadSaved(range, done, piece.data(), n);
    file.WriteAt(range.offset + done, piece.data(), n);
    done += n;
  }
}

// Restores the ranges of one file; true when any byte was written.
bool RestoreRanges(const UndoRecord& record, uint32_t fileNumber, CFile& file, unsigned& restored) {
  bool wrote = false;
  // Measured once, before the writes. If one of them extends the file, the old length can only
  // make a range count as different and be written again.
  const uint64_t length = file.GetLength();
  std::vector<uint8_t> now, saved;
  for (const SavedRange& range : record.ranges) {
    if (range.file != fileNumber) continue;
    if (HoldsSavedBytes(file, length, range, now, saved)) continue;
    // The comparison is over, so its second buffer serves for the write. One differing byte gets
    // the whole range written, and counted once.
    WriteRange(file, range, saved);
    ++restored;
    wrote = true;
  }
  return wrote;
}

}  // namespace

Sha256Digest ArchiveStateHash(const RecordShape& shape, const ArchiveFileSet& files) {
  std::array<uint64_t, kArchiveFileCount> lengths{};
  Sha256 h;
  for (unsigned f = 0; f < kArchiveFileCount; ++f) {
    lengths[f] = files[f]->GetLength();
    h.UpdateLe64(lengths[f]);
  }
  std::vector<uint8_t> piece;
  // `length` bytes from `at` of file `f`, all of which it holds.
  auto hash = [&](unsigned f, uint64_t at, uint64_t length) {
    for (uint64_t done = 0; done < length;) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - done, kChunk));
      piece.resize(n);
      ReadExactly(*files[f], at + done, piece.data(), n);
      h.Update(piece.data(), n);
      done += n;
    }
  };
  for (const RecordShape::Extent& range : shape.ranges) {
    const uint64_t held = HeldBytes(lengths[range.file], range.offset, range.length);
    h.UpdateLe64(held);
    hash(range.file, range.offset, held);
  }
  for (unsigned f = 0; f < kArchiveFileCount; ++f) {
    if (shape.lengths[f] < lengths[f]) hash(f, shape.lengths[f], lengths[f] - shape.lengths[f]);
  }
  return h.Finish();
}

unsigned RollBack(const UndoRecord& record, const ArchiveFileSet& files) {
  unsigned restored = 0;
  CFile& index = *files[kIndexFileNumber];
  // Restoring stands first in the condition so that it runs whatever the length is. The flush
  // comes before any part is touched, otherwise a part's cut could reach the disk ahead of the
  // index.
  if (RestoreRanges(record, kIndexFileNumber, index, restored) ||
      index.GetLength() != record.lengths[kIndexFileNumber]) {
    index.SetLength(record.lengths[kIndexFileNumber]);
    index.Flush();
  }
  for (uint32_t part = 0; part < kIndexFileNumber; ++part) {
    CFile& file = *files[part];
    bool changed = RestoreRanges(record, part, file, restored);
    // Asked after the ranges are written, so growth from those writes is cut as well.
    if (file.GetLength() != record.lengths[part]) {
      file.SetLength(record.lengths[part]);
      changed = true;
    }
    if (changed) file.Flush();
  }
  return restored;
}
