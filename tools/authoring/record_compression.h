// Compression of a record's replacement data for the payload: one zlib
// stream (app/patch_format.h), made as small as the build's deflate can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tools/authoring/bytes.h"

namespace authoring {

// One zlib stream of `data` at the compressor's best level: libdeflate's
// level 12 where the build has libdeflate, zlib's level 9 otherwise.
Bytes CompressRecordData(const uint8_t* data, size_t length);

// Which compressor CompressRecordData uses, for tools and benchmarks.
const char* RecordCompressorName();

// The stream to store for `data`, or none when compression saves less
// than a sixteenth of it: decoding costs time, so small gains are not
// worth it.
std::optional<Bytes> CompressedIfWorthIt(const uint8_t* data, size_t length);

}  // namespace authoring
