// A record's replacement bytes, in pieces of bounded size: read as they
// stand, or inflated from the record's compressed data
// (app/patch_format.h). Memory does not grow with the record.
#pragma once

#include <cstdint>
#include <string>

#include <zlib.h>

#include "app/patch_format.h"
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

class ReplacementReader {
 public:
  // Positions `payload` at the record's data; the record has passed the
  // payload's bounds checks.
  ReplacementReader(CFile& payload, const PatchRecord& record);
  ~ReplacementReader();
  ReplacementReader(const ReplacementReader&) = delete;
  ReplacementReader& operator=(const ReplacementReader&) = delete;

  // Fills `out` with the next min(capacity, what is left) replacement
  // bytes and returns that count; 0 once all dataLength bytes were given.
  // Compressed data must end, checks and all, exactly with its last
  // decoded byte and its last stored byte. Raises CFileException when the
  // payload reads short, CPatchDataException when the data does not decode.
  uint32_t Next(uint8_t* out, uint32_t capacity);

  uint32_t Remaining() const { return remaining_; }

 private:
  void Refill();
  [[noreturn]] void Undecodable() const;

  CFile& payload_;
  uint32_t remaining_;       // decoded bytes not yet given
  uint32_t storedLeft_ = 0;  // compressed bytes not yet read
  bool compressed_ = false;
  z_stream stream_{};
  platform::Array<uint8_t> input_;
};

// Whether a compressed record's data decodes to exactly what the record
// says (drawn through a reader into `scratch` of `scratchLength` bytes).
// Raises CFileException when the payload reads short.
[[nodiscard]] bool CompressedDataDecodes(CFile& payload, const PatchRecord& record,
                                         uint8_t* scratch, uint32_t scratchLength);
