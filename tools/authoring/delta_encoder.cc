#include "tools/authoring/delta_encoder.h"

#include <zstd.h>

#include <algorithm>
#include <deque>
#include <future>
#include <memory>
#include <stdexcept>

#include "payload/delta_decoder.h"
#include "payload/patch_format.h"
#include "tools/authoring/zstd_context_pool.h"

namespace authoring {

namespace {

void Require(size_t code) {
  if (ZSTD_isError(code)) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(code));
}

}  // namespace

namespace {

// Up to this much base the best level costs next to nothing; beyond it,
// indexing the base at that level is most of a build's time and saves
// a few tenths of a per cent.
constexpr size_t kSmallPrefix = size_t{64} << 10;

// One frame at `level`, long-distance matching on: with it even the fast
// levels find the base's bytes across the whole prefix.
Bytes Frame(const uint8_t* prefix, size_t prefixLength, const uint8_t* data, size_t length,
            int level) {
  // Lent for the frame alone: contexts follow the frames' sizes, not the
  // threads' count.
  const ZstdContextPool::Lease lease = BuildContexts().Acquire(level, prefixLength + length);
  ZSTD_CCtx* cctx = lease.get();
  Require(ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters));
  Require(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level));
  Require(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, kDeltaWindowLog));
  Require(ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1));
  Require(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1));
  Require(ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1));
  Require(ZSTD_CCtx_setParameter(cctx, ZSTD_c_dictIDFlag, 0));
  Require(ZSTD_CCtx_refPrefix(cctx, prefix, prefixLength));
  // Into the thread's room, kept from frame to frame; frames wait in
  // flight for their turn, so each keeps only its own bytes.
  thread_local Bytes room;
  room.resize(ZSTD_compressBound(length));
  const size_t n = ZSTD_compress2(cctx, room.data(), room.size(), data, length);
  Require(n);
  return Bytes(room.begin(), room.begin() + static_cast<ptrdiff_t>(n));
}

}  // namespace

std::optional<Bytes> EncodeDeltaPiece(const uint8_t* base, const uint8_t* data, size_t length,
                                      uint32_t k) {
  uint64_t first = 0, end = 0;
  DeltaPrefixRange(length, k, first, end);
  const size_t at = size_t{k} * kDeltaPieceLength;
  const size_t piece = std::min<size_t>(kDeltaPieceLength, length - at);
  return EncodeDeltaPiece(base + first, static_cast<size_t>(end - first), data + at, piece);
}

std::optional<Bytes> EncodeDeltaPiece(const uint8_t* prefix, size_t prefixLength,
                                      const uint8_t* data, size_t piece) {
  // A piece mostly found in its base is about as small as it gets at a
  // fast level; one that is mostly new is worth the slowest.
  Bytes frame = Frame(prefix, prefixLength, data, piece, kFastDeltaLevel);
  // Small records get the best level anyway: it costs little there.
  if (frame.size() > piece / 16 || prefixLength <= kSmallPrefix) {
    Bytes best = Frame(prefix, prefixLength, data, piece, kBestDeltaLevel);
    if (best.size() < frame.size()) frame = std::move(best);
  }
  if (frame.size() > kMaxStoredDeltaPieceLength) return std::nullopt;
  return frame;
}

std::optional<Bytes> EncodeDelta(const uint8_t* base, const uint8_t* data, size_t length,
                                 WorkPool* pool) {
  if (length == 0) return std::nullopt;
  const uint32_t pieces =
      static_cast<uint32_t>((length + kDeltaPieceLength - 1) / kDeltaPieceLength);
  Bytes stored;
  const auto add = [&](const std::optional<Bytes>& frame) {
    if (!frame) return false;
    stored.insert(stored.end(), frame->begin(), frame->end());
    return true;
  };
  if (pool == nullptr || pieces == 1) {
    for (uint32_t k = 0; k < pieces; ++k)
      if (!add(EncodeDeltaPiece(base, data, length, k))) return std::nullopt;
    return stored;
  }
  // A window of pieces in flight: memory holds a few frames, not all.
  std::deque<std::future<std::optional<Bytes>>> flight;
  bool fits = true;
  for (uint32_t k = 0; k < pieces || !flight.empty();) {
    if (k < pieces && flight.size() < 2 * size_t{pool->threads()}) {
      flight.push_back(
          pool->Run<std::optional<Bytes>>([=] { return EncodeDeltaPiece(base, data, length, k); }));
      ++k;
      continue;
    }
    fits = add(flight.front().get()) && fits;
    flight.pop_front();
  }
  if (!fits) return std::nullopt;
  return stored;
}

}  // namespace authoring
