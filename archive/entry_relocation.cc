// Relocating an entry: new content behind the end of its part and its
// index record staged to name it. Expansion and moving are made of this.
#include "archive/extent.h"
#include "archive/part_view.h"

namespace {

// Zero fill for the 256-byte alignment of data appended to a part.
constexpr uint32_t kAppendAlignment = 256;
constexpr uint8_t kPadding[kAppendAlignment] = {};

void PadToAlignment(CFile& file, uint64_t length) {
  const uint32_t rest = static_cast<uint32_t>(length % kAppendAlignment);
  if (rest != 0) file.Write(kPadding, kAppendAlignment - rest);
}

// An entry's stored bytes, copied through one bounded buffer.
class StoredCopy final : public EntryContent {
 public:
  StoredCopy(uint64_t offset, uint32_t size) : offset_(offset), size_(size) {}
  std::optional<uint32_t> WriteTo(CFile& part, uint64_t at) override {
    uint64_t done = 0;
    part.ReadInPieces(offset_, size_, [&](const uint8_t* piece, uint32_t n) {
      part.WriteExactlyAt(at + done, piece, n);
      done += n;
    });
    return size_;
  }

 private:
  const uint64_t offset_;
  const uint32_t size_;
};

}  // namespace

bool CMIROFile_BIN_ZD3::RelocateEntry(uint32_t i, EntryContent& content) {
  if (i >= m_nEntryCount) return false;
  // A part start keeps offset 0, or the index would no longer load.
  if (GetEntryOffset(i) == 0) return false;
  // Without a rewritable index the copy would be one the game never
  // reads: make sure the record can be rewritten before the part grows.
  if (!m_pIndex->IsWritable()) return false;
  // Which entries share bytes is judged on the index as found.
  FindSharedBytes();

  CFile& part = *m_file;
  const uint64_t length = part.GetLength();
  const uint64_t newOffset = (length + kAppendAlignment - 1) & ~uint64_t{kAppendAlignment - 1};
  part.Seek(static_cast<int64_t>(length), CFile::begin);
  PadToAlignment(part, length);
  // The content goes exactly where the new record will point, wherever the
  // end of the file is by now.
  const std::optional<uint32_t> written = content.WriteTo(part, newOffset);
  if (!written) {
    // Content that cannot be had leaves the part as it was, however much
    // of it had been written.
    if (part.GetLength() != length) part.SetLength(length);
    return false;
  }
  part.Seek(static_cast<int64_t>(newOffset + *written), CFile::begin);
  PadToAlignment(part, *written);

  IndexEntry relocated = Entry(i);
  relocated.offset = newOffset;
  relocated.size = *written;
  relocated.storedSize = *written;
  relocated.compression = 0;
  // The record reaches the index file only when the run commits, after
  // the part (and so this copy) was flushed: the index on the disk names
  // either the original or a complete copy.
  if (!m_pIndex->Stage(m_nFirstEntry + i, relocated)) return false;
  // The copy is the entry's own.
  m_shared[i] = false;
  return true;
}

bool CMIROFile_BIN_ZD3::MoveEntry(uint32_t i) {
  if (i >= m_nEntryCount) return false;
  const uint64_t offset = GetEntryOffset(i);
  const uint32_t size = GetEntryStoredSize(i);
  if (!LiesWithin(offset, size, GetLength())) return false;
  StoredCopy copy(offset, size);
  return RelocateEntry(i, copy);
}
