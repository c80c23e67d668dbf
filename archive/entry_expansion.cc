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

  IndexEntry& entry = m_pEntries[i];
  const IndexEntry original = entry;
  entry.offset = newOffset;
  entry.size = decodedSize;
  entry.storedSize = decodedSize;
  entry.compression = 0;

  const int64_t recordPosition =
      static_cast<int64_t>((uint64_t{m_nFirstEntry} + i) * sizeof(IndexEntry));
  index.Seek(recordPosition, begin);
  try {
    index.Write(&entry, sizeof(IndexEntry));
  } catch (const CFileException&) {
    // A record written in part would point at the copy and still call it
    // compressed: put the old one back, so the index keeps describing
    // the untouched original.
    try {
      index.Seek(recordPosition, begin);
      index.Write(&original, sizeof(IndexEntry));
    } catch (const CFileException&) {
    }
    throw;
  }
  index.Close();
  return true;
}
