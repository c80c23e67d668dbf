// A record's replacement bytes, in pieces of bounded size: read as they
// stand, or inflated from the record's compressed data
// (payload/patch_format.h). Memory does not grow with the record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "payload/patch_format.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/memory.h"

// Compressed data that does not decode to what its record says. The load
// check refuses such a payload before anything is opened; met while
// writing (the file changed under the run), the run fails and rolls back.
class CPatchDataException : public CException {
 public:
  explicit CPatchDataException(std::wstring fileName) : m_strFileName(std::move(fileName)) {}
  std::wstring GetErrorMessage() const override;
  std::wstring m_strFileName;
};

struct ReplacementPiece {
  const uint8_t* data = nullptr;
  uint32_t length = 0;  // 0: the record's bytes are all given
};

class ReplacementReader {
 public:
  // Given every stored byte as it is read from the payload, in order: a
  // check over the stored bytes taken in the same read as the decode.
  using StoredBytesObserver = std::function<void(const uint8_t* bytes, uint32_t length)>;

  // Positions `payload` at the record's data; the record has passed the
  // payload's bounds checks.
  ReplacementReader(CFile& payload, const PatchRecord& record,
                    StoredBytesObserver observer = nullptr);

  // The next piece of the record's bytes, at most kCompressedPieceLength
  // long, valid until the next call. Compressed data must decode piece by
  // piece to exactly dataLength bytes and end exactly with its last stored
  // byte. Raises CFileException when the payload reads short,
  // CPatchDataException when the data does not decode.
  ReplacementPiece Next();

 private:
  [[noreturn]] void Undecodable() const;

  CFile& payload_;
  StoredBytesObserver observer_;
  uint32_t remaining_;       // decoded bytes not yet given
  uint32_t storedLeft_ = 0;  // compressed bytes not yet read from the file
  bool compressed_ = false;
  platform::Array<uint8_t> output_;
  platform::Array<uint8_t> input_;  // compressed: read, not yet decoded
  uint32_t inputStart_ = 0, inputEnd_ = 0;
};

// Whether a compressed record's data decodes to exactly what the record
// says. Raises CFileException when the payload reads short.
[[nodiscard]] bool CompressedDataDecodes(CFile& payload, const PatchRecord& record);
