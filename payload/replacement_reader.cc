#include "payload/replacement_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "payload/piece_inflate.h"
#include "payload/record_check.h"

std::wstring CPatchDataException::GetErrorMessage() const {
  return m_strFileName + L": compressed patch data does not decode";
}

ReplacementReader::ReplacementReader(CFile& payload, const PatchRecord& record,
                                     StoredBytesObserver observer)
    : payload_(payload),
      observer_(std::move(observer)),
      remaining_(record.dataLength),
      compressed_(TagOf(record) == RecordTag::kCompressed) {
  payload_.Seek(record.dataOffset, CFile::begin);
  output_ = platform::Allocate<uint8_t>(std::max(1u, std::min(remaining_, kCompressedPieceLength)));
  if (!compressed_) return;
  storedLeft_ = StoredDataLength(record);
  input_ = platform::Allocate<uint8_t>(std::max(1u, std::min(storedLeft_, kMaxStoredPieceLength)));
}

void ReplacementReader::Undecodable() const { throw CPatchDataException(payload_.GetFilePath()); }

ReplacementPiece ReplacementReader::Next() {
  const uint32_t count = std::min(remaining_, kCompressedPieceLength);
  if (count == 0) return {};
  if (!compressed_) {
    payload_.ReadExactly(output_.get(), count);
    if (observer_) observer_(output_.get(), count);
  } else {
    // Keep what the last piece left unread, fill up to a whole stored piece.
    const uint32_t kept = inputEnd_ - inputStart_;
    std::memmove(input_.get(), input_.get() + inputStart_, kept);
    const uint32_t capacity = std::min(storedLeft_ + kept, kMaxStoredPieceLength);
    const uint32_t more = capacity - kept;
    payload_.ReadExactly(input_.get() + kept, more);
    if (observer_ && more > 0) observer_(input_.get() + kept, more);
    storedLeft_ -= more;
    inputStart_ = 0;
    inputEnd_ = capacity;
    size_t consumed = 0;
    if (!InflatePiece(output_.get(), count, input_.get(), capacity, consumed)) Undecodable();
    inputStart_ = static_cast<uint32_t>(consumed);
    // The last piece's stream ends the stored bytes exactly.
    if (count == remaining_ && (inputStart_ != inputEnd_ || storedLeft_ != 0)) Undecodable();
  }
  remaining_ -= count;
  return {output_.get(), count};
}

bool CompressedDataDecodes(CFile& payload, const PatchRecord& record) {
  // Decodes everything and drops the output; a CFileException passes through to the caller.
  try {
    ReplacementReader reader(payload, record);
    while (reader.Next().length > 0) {
    }
  } catch (const CPatchDataException&) {
    return false;
  }
  return true;
}
