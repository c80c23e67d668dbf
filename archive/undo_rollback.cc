#include "archive/undo_rollback.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kChunk = 1 << 20;

// Up to `length` bytes from `at`, fewer when the file (`fileLength` bytes)
// ends first. A read that comes back shorter than the file raises.
std::vector<uint8_t> ReadUpTo(CFile& file, uint64_t fileLength, uint64_t at, uint64_t length) {
  std::vector<uint8_t> bytes;
  if (at >= fileLength) return bytes;
  bytes.resize(static_cast<size_t>(std::min(length, fileLength - at)));
  file.Seek(static_cast<int64_t>(at), CFile::begin);
  for (size_t done = 0; done < bytes.size();) {
    const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, kChunk));
    if (file.Read(bytes.data() + done, piece) != piece)
      throw CFileException(CFileException::endOfFile, 0, file.GetFilePath());
    done += piece;
  }
  return bytes;
}

// Positioned writes: a 32-byte index record lands whole or not at all.
void WriteRange(CFile& file, uint64_t at, const std::vector<uint8_t>& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, kChunk));
    file.WriteAt(at + done, bytes.data() + done, piece);
    done += piece;
  }
}

// Restores the ranges of one file; true when any byte was written.
bool RestoreRanges(const UndoRecord& record, uint32_t fileNumber, CFile& file, unsigned& restored) {
  bool wrote = false;
  const uint64_t length = file.GetLength();
  for (const SavedRange& range : record.ranges) {
    if (range.file != fileNumber) continue;
    if (ReadUpTo(file, length, range.offset, range.bytes.size()) == range.bytes) continue;
    WriteRange(file, range.offset, range.bytes);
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
  for (const RecordShape::Extent& range : shape.ranges) {
    const auto now = ReadUpTo(*files[range.file], lengths[range.file], range.offset, range.length);
    h.UpdateLe64(now.size());
    h.Update(now.data(), now.size());
  }
  for (unsigned f = 0; f < kArchiveFileCount; ++f) {
    for (uint64_t at = shape.lengths[f]; at < lengths[f];) {
      const auto piece = ReadUpTo(*files[f], lengths[f], at, kChunk);
      if (piece.empty()) break;
      h.Update(piece.data(), piece.size());
      at += piece.size();
    }
  }
  return h.Finish();
}

unsigned RollBack(const UndoRecord& record, const ArchiveFileSet& files) {
  unsigned restored = 0;
  CFile& index = *files[kIndexFileNumber];
  if (RestoreRanges(record, kIndexFileNumber, index, restored) ||
      index.GetLength() != record.lengths[kIndexFileNumber]) {
    index.SetLength(record.lengths[kIndexFileNumber]);
    index.Flush();
  }
  for (uint32_t part = 0; part < kIndexFileNumber; ++part) {
    CFile& file = *files[part];
    bool changed = RestoreRanges(record, part, file, restored);
    if (file.GetLength() != record.lengths[part]) {
      file.SetLength(record.lengths[part]);
      changed = true;
    }
    if (changed) file.Flush();
  }
  return restored;
}
