// Making a delta record's stored bytes (payload/patch_format.h): each
// piece of the new bytes as a zstd frame made with the base's bytes
// around the same place as its prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tools/authoring/bytes.h"
#include "tools/authoring/work_pool.h"

namespace authoring {

// The zstd levels a piece is made at: the fast one first, the best one
// too where the piece is mostly new.
inline constexpr int kFastDeltaLevel = 9;
inline constexpr int kBestDeltaLevel = 19;

// The frame of piece `k` of `data` against `base`, both `length` bytes;
// none when it would be longer than a stored piece may be.
std::optional<Bytes> EncodeDeltaPiece(const uint8_t* base, const uint8_t* data, size_t length,
                                      uint32_t k);

// The same frame from the piece's bytes and its prefix alone (the base's
// bytes that DeltaPrefixRange names for it), for records read in pieces.
std::optional<Bytes> EncodeDeltaPiece(const uint8_t* prefix, size_t prefixLength,
                                      const uint8_t* piece, size_t pieceLength);

// The stored bytes of a delta record that turns `base` into `data`, both
// `length` bytes (1 or more); none when a frame would be too long. With
// `pool`, the pieces are made side by side on its threads.
std::optional<Bytes> EncodeDelta(const uint8_t* base, const uint8_t* data, size_t length,
                                 WorkPool* pool = nullptr);

}  // namespace authoring
