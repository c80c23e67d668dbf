#include <utility>

#include "archive/compressed_entry.h"
#include "archive/extent.h"
#include "archive/part_view.h"

EntryData CMIROFile_BIN_ZD3::ReadEntryData(uint32_t i) {
  const bool inRange = i < m_nEntryCount;
  CFile& part = *m_file;
  const uint32_t storedSize = inRange ? GetEntryStoredSize(i) : 0;
  const uint32_t decodedSize = inRange ? GetEntrySize(i) : 0;
  const uint64_t offset = inRange ? GetEntryOffset(i) : 0;
  const bool compressed = inRange && IsEntryCompressed(i);

  // Stored bytes that run past the end of the part cannot be read whole;
  // refuse them before a lying index makes us allocate up to 4 GiB.
  if (storedSize > 0 && !LiesWithin(offset, storedSize, part.GetLength())) return {};

  ByteBuffer stored = platform::Allocate<uint8_t>(storedSize);
  // An empty entry has nothing to read, wherever a lying index puts it.
  if (storedSize > 0) {
    part.Seek(static_cast<int64_t>(offset), CFile::begin);
    // A part file cut short would leave bytes that nothing read.
    if (part.Read(stored.get(), storedSize) != storedSize) return {};
  }
  if (!compressed) return {std::move(stored), storedSize};

  ByteBuffer decoded = platform::Allocate<uint8_t>(decodedSize);
  if (!DecodeCompressedEntry(stored.get(), storedSize, decoded.get(), decodedSize)) return {};
  return {std::move(decoded), decodedSize};
}
