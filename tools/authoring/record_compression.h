// Compression of a record's replacement data for the payload: a run of
// zlib streams, one per piece of decoded bytes (payload/patch_format.h), made
// as small as the build's deflate can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tools/authoring/bytes.h"

namespace authoring {

// One zlib stream of `data` at the compressor's best level: libdeflate's
// level 12 where the build has libdeflate, zlib's level 9 otherwise.
Bytes DeflateStream(const uint8_t* data, size_t length);

// Which compressor DeflateStream uses, for tools and benchmarks.
const char* RecordCompressorName();

// The stored form of `data` in a compressed record: one stream per piece.
// None when a piece's stream would be longer than a stored piece may be.
std::optional<Bytes> CompressRecordData(const uint8_t* data, size_t length);

// The stored form to use for `data`, or none when compression saves less
// than a sixteenth of it: decoding costs time, so small gains are not
// worth it.
std::optional<Bytes> CompressedIfWorthIt(const uint8_t* data, size_t length);

}  // namespace authoring
