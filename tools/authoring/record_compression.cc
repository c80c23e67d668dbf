/*
 * Turns record data into back-to-back streams, one per piece, and gives none when a piece's stream
 * is too long or the whole saves too little.
 */
#include "tools/authoring/record_compression.h"

#include <algorithm>

#include "payload/patch_format.h"

namespace authoring {

std::optional<Bytes> CompressRecordData(const uint8_t* data, size_t length) {
  Bytes out;
  for (size_t at = 0; at < length; at += kCompressedPieceLength) {
    const size_t piece = std::min<size_t>(kCompressedPieceLength, length - at);
    const Bytes stream = DeflateStream(data + at, piece);
    if (stream.size() > kMaxStoredPieceLength) return std::nullopt;
    out.insert(out.end(), stream.begin(), stream.end());
  }
  return out;
}

std::optional<Bytes> CompressedIfWorthIt(const uint8_t* data, size_t length) {
  // Without this, empty data would pass the size test below and count as compressed.
  if (length == 0) return std::nullopt;
  std::optional<Bytes> stored = CompressRecordData(data, length);
  // For 1600 bytes the limit is 1500: a result of 1500 is kept, 1501 is not.
  if (stored && stored->size() > length - length / 16) return std::nullopt;
  return stored;
}

}  // namespace authoring
