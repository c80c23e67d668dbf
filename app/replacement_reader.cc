#include "app/replacement_reader.h"

#include <algorithm>

#include "app/record_check.h"

namespace {

// Compressed bytes are read this many at a time.
constexpr uint32_t kInputChunk = 64 * 1024;

}  // namespace

std::wstring CPatchDataException::GetErrorMessage() const {
  return m_strFileName + L": compressed patch data does not decode";
}

ReplacementReader::ReplacementReader(CFile& payload, const PatchRecord& record)
    : payload_(payload),
      remaining_(record.dataLength),
      compressed_(TagOf(record) == RecordTag::kCompressed) {
  payload_.Seek(record.dataOffset, CFile::begin);
  if (!compressed_) return;
  storedLeft_ = StoredDataLength(record);
  input_ = platform::Allocate<uint8_t>(kInputChunk);
  const int rc = inflateInit(&stream_);
  if (rc == Z_MEM_ERROR) throw CMemoryException(sizeof(z_stream));
  if (rc != Z_OK) Undecodable();
}

ReplacementReader::~ReplacementReader() {
  if (compressed_) inflateEnd(&stream_);
}

void ReplacementReader::Undecodable() const {
  throw CPatchDataException(payload_.GetFilePath());
}

void ReplacementReader::Refill() {
  const uint32_t count = std::min(storedLeft_, kInputChunk);
  if (payload_.Read(input_.get(), count) != count)
    throw CFileException(CFileException::endOfFile, 0, payload_.GetFilePath());
  storedLeft_ -= count;
  stream_.next_in = input_.get();
  stream_.avail_in = count;
}

uint32_t ReplacementReader::Next(uint8_t* out, uint32_t capacity) {
  const uint32_t count = std::min(remaining_, capacity);
  if (count == 0) return 0;
  if (!compressed_) {
    if (payload_.Read(out, count) != count)
      throw CFileException(CFileException::endOfFile, 0, payload_.GetFilePath());
    remaining_ -= count;
    return count;
  }
  stream_.next_out = out;
  stream_.avail_out = count;
  while (stream_.avail_out > 0) {
    if (stream_.avail_in == 0) {
      if (storedLeft_ == 0) Undecodable();  // the stream wants more than is stored
      Refill();
    }
    const int rc = inflate(&stream_, Z_NO_FLUSH);
    if (rc == Z_MEM_ERROR) throw CMemoryException(0);
    // Its end before the last decoded byte: shorter than the record says.
    if (rc == Z_STREAM_END && stream_.avail_out > 0) Undecodable();
    if (rc != Z_OK && rc != Z_STREAM_END) Undecodable();
  }
  remaining_ -= count;
  if (remaining_ > 0) return count;
  // The last byte is out: the stream must end here (its Adler-32 checked)
  // with nothing stored behind it. A spare byte of room tells a longer
  // stream apart.
  uint8_t spare;
  for (;;) {
    stream_.next_out = &spare;
    stream_.avail_out = 1;
    if (stream_.avail_in == 0 && storedLeft_ > 0) Refill();
    const int rc = inflate(&stream_, Z_NO_FLUSH);
    if (rc == Z_MEM_ERROR) throw CMemoryException(0);
    if (rc == Z_STREAM_END && stream_.avail_out == 1) break;
    // Progress without output (the check bytes) goes on while input lasts.
    if (rc != Z_OK || stream_.avail_out == 0 || (stream_.avail_in == 0 && storedLeft_ == 0))
      Undecodable();
  }
  if (stream_.avail_in != 0 || storedLeft_ != 0) Undecodable();
  return count;
}

bool CompressedDataDecodes(CFile& payload, const PatchRecord& record, uint8_t* scratch,
                           uint32_t scratchLength) {
  try {
    ReplacementReader reader(payload, record);
    while (reader.Next(scratch, scratchLength) > 0) {
    }
  } catch (const CPatchDataException&) {
    return false;
  }
  return true;
}
