/*
 * Ranges with 64-bit lengths are cut into pieces of at most kRangeChunk, so that each count fits
 * the 32-bit calls of CFile and hashing needs only one small buffer.
 */
#include "archive/range_io.h"

#include <algorithm>

#include "platform/memory.h"

void ReadExactly(CFile& file, uint64_t at, uint8_t* buffer, uint64_t length) {
  // One seek serves the whole loop, as each read moves the position on. A throw leaves the earlier
  // pieces in the buffer.
  file.Seek(static_cast<int64_t>(at), CFile::begin);
  while (length > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(length, kRangeChunk));
    if (file.Read(buffer, piece) != piece)
      throw CFileException(CFileException::endOfFile, 0, file.GetFilePath());
    buffer += piece;
    length -= piece;
  }
}

void WriteExactly(CFile& file, uint64_t at, const uint8_t* data, uint64_t length) {
  while (length > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(length, kRangeChunk));
    file.WriteAt(at, data, piece);
    at += piece;
    data += piece;
    length -= piece;
  }
}

void HashFileRange(Sha256& hash, CFile& file, uint64_t at, uint64_t length) {
  if (length == 0) return;
  // Not zeroed first: every byte hashed is one just read.
  const ByteBuffer piece = platform::Allocate<uint8_t>(std::min<uint64_t>(length, kRangeChunk));
  // A range of 2.5 MiB is hashed as pieces of 1, 1 and 0.5 MiB.
  for (uint64_t done = 0; done < length;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - done, kRangeChunk));
    ReadExactly(file, at + done, piece.get(), n);
    hash.Update(piece.get(), n);
    done += n;
  }
}
