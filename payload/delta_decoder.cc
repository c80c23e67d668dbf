/*
 * Rebuilds a delta record's result from its base, one zstd frame per piece. Feed gathers base
 * bytes in a sliding window; once the window covers the next piece's range, DecodePiece reads that
 * piece's frame, decodes it with the window as prefix, hands the result to the sink and slides the
 * window on. Members of a delta group go to a script runner instead. DeltaFramesHold walks the
 * same frames through ReadFrame, but needs no base.
 */
#include "payload/delta_decoder.h"

#include <algorithm>
#include <cstring>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "payload/delta_group.h"
#include "payload/delta_prefix_group.h"
#include "payload/record_check.h"
#include "payload/replacement_reader.h"

namespace {

// Rounds up: one byte more than a full piece makes two pieces, and a length of 0 makes none.
uint32_t PieceCount(uint64_t length) {
  return static_cast<uint32_t>((length + kDeltaPieceLength - 1) / kDeltaPieceLength);
}

// Only the last piece can be shorter. `k` must be below PieceCount(length), or the subtraction
// wraps.
uint32_t PieceLength(uint64_t length, uint32_t k) {
  return static_cast<uint32_t>(
      std::min<uint64_t>(kDeltaPieceLength, length - uint64_t{k} * kDeltaPieceLength));
}

// What a frame's header must say for piece `k`.
bool HeaderFits(const uint8_t* frame, size_t available, uint64_t pieceLength) {
  ZSTD_frameHeader header;
  // Nonzero means either an error or a header that needs more bytes than there are; both are
  // refused.
  if (ZSTD_getFrameHeader(&header, frame, available) != 0) return false;
  return header.frameType == ZSTD_frame && header.frameContentSize == pieceLength &&
         header.dictID == 0 && header.checksumFlag == 1 &&
         header.windowSize <= (uint64_t{1} << kDeltaWindowLog);
}

// Reads the next frame of a record into `input`, which holds `have` bytes
// of it already; its stored length into `frameLength`. False when the
// bytes are not a frame of piece length `pieceLength`.
bool ReadFrame(CFile& payload, uint64_t& storedAt, uint64_t& storedLeft, uint8_t* input,
               uint32_t& have, uint64_t pieceLength, size_t& frameLength) {
  // Tops the buffer up to the longest stored frame allowed, so it may also take in the start of
  // later frames. Callers move that surplus to the front and pass its size as `have` next time.
  const uint32_t more =
      static_cast<uint32_t>(std::min<uint64_t>(storedLeft, kMaxStoredDeltaPieceLength - have));
  if (more > 0) {
    payload.Seek(static_cast<int64_t>(storedAt), CFile::begin);
    payload.ReadExactly(input + have, more);
    storedAt += more;
    storedLeft -= more;
    have += more;
  }
  if (!HeaderFits(input, have, pieceLength)) return false;
  // Finds the frame's end from its block headers without decoding; a frame cut off by the end of
  // the buffer gives an error.
  frameLength = ZSTD_findFrameCompressedSize(input, have);
  return !ZSTD_isError(frameLength) && frameLength <= have;
}

}  // namespace

// The piece's own place plus a margin on both sides, clipped to the base. Were pieces 100 bytes
// and the margin 30, a base of 220 bytes would give [0, 130), [70, 220) and [170, 220).
void DeltaPrefixRange(uint64_t length, uint32_t k, uint64_t& first, uint64_t& end) {
  const uint64_t at = uint64_t{k} * kDeltaPieceLength;
  first = at > kDeltaMargin ? at - kDeltaMargin : 0;
  end = std::min(length, at + kDeltaPieceLength + kDeltaMargin);
}

DeltaDecoder::DeltaDecoder(CFile& payload, const PatchRecord& record, PieceSink sink)
    : payload_(payload),
      sink_(std::move(sink)),
      length_(record.dataLength),
      pieces_(PieceCount(record.dataLength)),
      storedAt_(record.dataOffset),
      storedLeft_(StoredDataLength(record)) {
  // A member of a group against its bases needs the other members' bases
  // too: the run decodes those groups whole.
  if (IsDeltaPrefixGroupMember(record)) throw CPatchDataException(payload.GetFilePath());
  // Also true for the prefix group members, so those have to be refused before this.
  if (IsDeltaGroupMember(record)) {
    script_ = std::make_unique<DeltaScriptRunner>(payload, record, sink_);
    return;
  }
  const uint64_t window =
      std::min<uint64_t>(length_, kDeltaPieceLength + 2 * uint64_t{kDeltaMargin});
  window_ = platform::Allocate<uint8_t>(std::max<uint64_t>(1, window));
  output_ = platform::Allocate<uint8_t>(
      std::max<uint64_t>(1, std::min<uint64_t>(length_, kDeltaPieceLength)));
  input_ = platform::Allocate<uint8_t>(
      std::max<uint64_t>(1, std::min<uint64_t>(storedLeft_, kMaxStoredDeltaPieceLength)));
  dctx_ = ZSTD_createDCtx();
  // The destructor does not run when the constructor throws, but there is no context to free here.
  if (dctx_ == nullptr) throw CMemoryException(0);
}

// After a script run the context is still null, which zstd accepts.
DeltaDecoder::~DeltaDecoder() { ZSTD_freeDCtx(dctx_); }

bool DeltaDecoder::Complete() const { return script_ ? script_->Complete() : piece_ == pieces_; }

void DeltaDecoder::Undecodable() const { throw CPatchDataException(payload_.GetFilePath()); }

void DeltaDecoder::Feed(const uint8_t* bytes, size_t length) {
  if (script_) {
    script_->Feed(bytes, length);
    return;
  }
  while (length > 0) {
    if (piece_ == pieces_) Undecodable();
    uint64_t first = 0, end = 0;
    DeltaPrefixRange(length_, piece_, first, end);
    // Never 0: each piece whose range was covered has been decoded already, so windowEnd_ is below
    // `end` here. Stopping at `end` also keeps the copy inside window_.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(length, end - windowEnd_));
    std::memcpy(window_.get() + (windowEnd_ - windowStart_), bytes, take);
    windowEnd_ += take;
    bytes += take;
    length -= take;
    // A piece whose window ends the base waits for nothing more.
    while (piece_ < pieces_) {
      // One feed can complete several pieces: in the 220-byte example the last two ranges both end
      // at 220.
      DeltaPrefixRange(length_, piece_, first, end);
      if (windowEnd_ < end) break;
      DecodePiece();
    }
  }
}

void DeltaDecoder::DecodePiece() {
  uint64_t first = 0, end = 0;
  DeltaPrefixRange(length_, piece_, first, end);
  const uint32_t pieceLength = PieceLength(length_, piece_);
  size_t frameLength = 0;
  if (!ReadFrame(payload_, storedAt_, storedLeft_, input_.get(), inputEnd_, pieceLength,
                 frameLength))
    Undecodable();
  // zstd refers to the prefix without copying it and for one frame only, so it is set for each
  // piece and the window stays put until the decode is done.
  const size_t prefixed = ZSTD_DCtx_refPrefix(dctx_, window_.get() + (first - windowStart_),
                                              static_cast<size_t>(end - first));
  if (ZSTD_isError(prefixed)) Undecodable();
  const size_t got =
      ZSTD_decompressDCtx(dctx_, output_.get(), pieceLength, input_.get(), frameLength);
  if (ZSTD_isError(got) || got != pieceLength) Undecodable();
  // What follows the frame begins the next one, which ReadFrame expects at the front.
  std::memmove(input_.get(), input_.get() + frameLength, inputEnd_ - frameLength);
  inputEnd_ -= static_cast<uint32_t>(frameLength);
  // The last frame ends the stored bytes.
  if (piece_ + 1 == pieces_ && (inputEnd_ != 0 || storedLeft_ != 0)) Undecodable();
  sink_(uint64_t{piece_} * kDeltaPieceLength, output_.get(), pieceLength);
  ++piece_;
  // Keep only what the next piece's window needs.
  if (piece_ < pieces_) {
    DeltaPrefixRange(length_, piece_, first, end);
    // Ranges only move forward, so this is never negative. With pieces of 100 and a margin of 30,
    // the step from piece 0 to 1 drops 70 bytes and keeps 60.
    const uint64_t drop = first - windowStart_;
    std::memmove(window_.get(), window_.get() + drop, static_cast<size_t>(windowEnd_ - first));
    windowStart_ = first;
  }
}

bool DeltaFramesHold(CFile& payload, const PatchRecord& record) {
  uint64_t storedAt = record.dataOffset;
  uint64_t storedLeft = StoredDataLength(record);
  // Without this, a record with no pieces and no stored bytes would pass the loop and the final
  // test.
  if (record.dataLength == 0 || storedLeft == 0) return false;
  const auto input = platform::Allocate<uint8_t>(
      static_cast<size_t>(std::min<uint64_t>(storedLeft, kMaxStoredDeltaPieceLength)));
  uint32_t have = 0;
  const uint32_t pieces = PieceCount(record.dataLength);
  for (uint32_t k = 0; k < pieces; ++k) {
    size_t frameLength = 0;
    if (!ReadFrame(payload, storedAt, storedLeft, input.get(), have,
                   PieceLength(record.dataLength, k), frameLength))
      return false;
    std::memmove(input.get(), input.get() + frameLength, have - frameLength);
    have -= static_cast<uint32_t>(frameLength);
  }
  // Stored bytes left over after the last frame fail the record.
  return have == 0 && storedLeft == 0;
}
