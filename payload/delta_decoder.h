// Decoding a delta record (payload/patch_format.h): the base's bytes go in
// in order, the result comes out one piece at a time as soon as the base
// around the piece is known. Memory holds one base window, one piece of
// the result and one stored frame, whatever the record's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "payload/patch_format.h"
#include "platform/file.h"
#include "platform/memory.h"

struct ZSTD_DCtx_s;
class DeltaScriptRunner;

class DeltaDecoder {
 public:
  // Takes each piece of the result, in order, at its position in the
  // result; the bytes are valid until it returns.
  using PieceSink = std::function<void(uint64_t at, const uint8_t* data, uint32_t length)>;

  // For a delta record that passed its check; reads its frames from
  // `payload` as they are needed.
  DeltaDecoder(CFile& payload, const PatchRecord& record, PieceSink sink);
  ~DeltaDecoder();
  DeltaDecoder(const DeltaDecoder&) = delete;
  DeltaDecoder& operator=(const DeltaDecoder&) = delete;

  // The next bytes of the base, dataLength of them in all. Raises
  // CPatchDataException when a frame does not decode against them (or
  // more base is given than the record has), CFileException when the
  // payload reads short.
  void Feed(const uint8_t* bytes, size_t length);
  // After the whole base: every piece has been given.
  bool Complete() const;

 private:
  void DecodePiece();
  [[noreturn]] void Undecodable() const;

  CFile& payload_;
  PieceSink sink_;
  const uint64_t length_;
  const uint32_t pieces_;
  uint32_t piece_ = 0;  // the next piece to decode
  uint64_t storedAt_;   // in the payload: the next frame not yet read
  uint64_t storedLeft_;
  uint64_t windowStart_ = 0;  // base position of window_[0]
  uint64_t windowEnd_ = 0;    // base bytes known up to here
  platform::Array<uint8_t> window_;
  platform::Array<uint8_t> output_;
  platform::Array<uint8_t> input_;
  uint32_t inputEnd_ = 0;  // frame bytes read, not yet decoded
  ZSTD_DCtx_s* dctx_ = nullptr;
  // A member of a delta group runs its script instead.
  std::unique_ptr<DeltaScriptRunner> script_;
};

// The base range [first, end) the frame of piece `k` of a delta record of
// `length` bytes is made with.
void DeltaPrefixRange(uint64_t length, uint32_t k, uint64_t& first, uint64_t& end);

// Whether the stored bytes of a delta record are frames as the format
// says, one per piece, with the content sizes of the pieces, ending exactly
// with the stored length. The frames are not decoded: that needs the base.
// Raises CFileException when the payload reads short.
[[nodiscard]] bool DeltaFramesHold(CFile& payload, const PatchRecord& record);
