// The script of a delta group member (payload/patch_format.h): copies of
// the base's bytes in order, xors, inserts and drops, found by comparing
// the two sides in order and, where they stop agreeing, looking a little
// ahead on both for where they agree again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tools/authoring/bytes.h"

namespace authoring {

// The script that turns `base` into `data`, both `length` bytes (1 or
// more); none when it would be longer than `maxLength`.
std::optional<Bytes> MakeDeltaScript(const uint8_t* base, const uint8_t* data, size_t length,
                                     size_t maxLength);

}  // namespace authoring
