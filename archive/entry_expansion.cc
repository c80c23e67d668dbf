#include "archive/part_view.h"

namespace {

// Zero fill for the 256-byte alignment of data appended to a part.
constexpr uint32_t kAppendAlignment = 256;
constexpr uint8_t kPadding[kAppendAlignment] = {};

void PadToAlignment(CFile& file, uint64_t length) {
  const uint32_t rest = static_cast<uint32_t>(length % kAppendAlignment);
  if (rest != 0) file.Write(kPadding, kAppendAlignment - rest);
}

}  // namespace

bool CMIROFile_BIN_ZD3::ExpandEntry(uint32_t i) {
  if (i >= m_nEntryCount) return false;
  if (!IsEntryCompressed(i)) return true;
  // A part start keeps offset 0, or the index would no longer load.
  if (GetEntryOffset(i) == 0) return false;

  const uint32_t decodedSize = GetEntrySize(i);

  // Without the index the copy would be one the game never reads: make
  // sure the record can be rewritten before the part grows at all.
  CFile index;
  if (!index.Open(m_strIndexPath.c_str(), modeReadWrite | shareExclusive)) return false;

  const uint64_t length = GetLength();
  const uint64_t newOffset = (length + kAppendAlignment - 1) & ~uint64_t{kAppendAlignment - 1};
  Seek(static_cast<int64_t>(length), begin);
  PadToAlignment(*this, length);

  ByteBuffer decoded = ReadEntryData(i);
  if (!decoded) return false;

  // The copy goes exactly where the new record will point, wherever the
  // end of the file is by now.
  Seek(static_cast<int64_t>(newOffset), begin);
  Write(decoded.get(), decodedSize);
  PadToAlignment(*this, decodedSize);
  decoded.reset();
  // The copy reaches the disk before any record points at it: after a power
  // cut the index then names either the original or a complete copy.
  Flush();

  IndexEntry expanded = m_pEntries[i];
  expanded.offset = newOffset;
  expanded.size = decodedSize;
  expanded.storedSize = decodedSize;
  expanded.compression = 0;
  // One positioned write of a record that never straddles a sector: it is
  // replaced whole or not at all, and either record is valid now that the
  // copy is on the disk, so a failure leaves nothing to put back.
  const uint64_t recordPosition = (uint64_t{m_nFirstEntry} + i) * sizeof(IndexEntry);
  index.WriteAt(recordPosition, &expanded, sizeof(IndexEntry));
  m_pEntries[i] = expanded;
  // Valid whenever it reaches the disk, so one flush at the end of the run
  // covers every expansion's record.
  m_bIndexUnflushed = true;
  index.Close();
  return true;
}

void CMIROFile_BIN_ZD3::FlushIndex() {
  CFile index;
  CFileException error;
  if (!index.Open(m_strIndexPath.c_str(), modeReadWrite | shareExclusive, &error)) throw error;
  // A flush through any handle of the file covers what the others wrote.
  index.Flush();
  index.Close();
  m_bIndexUnflushed = false;
}
