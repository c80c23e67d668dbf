// Making a delta group's block (payload/patch_format.h): the members'
// rows and scripts in one zstd frame behind the group's digests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hash/sha256.h"
#include "tools/authoring/bytes.h"

namespace authoring {

// A member's script at most this long: a group holds a few of them.
inline constexpr size_t kMaxDeltaGroupMemberScript = size_t{2} << 20;

// About what a script adds to a group's frame: its size compressed on its own
// (a group compresses its scripts together, so rather less).
size_t GroupCostOf(const Bytes& script);

// The block of a group of `members` members, `content` being their rows
// and then their scripts.
Bytes EncodeDeltaGroupBlock(uint32_t members, const Sha256Digest& base, const Sha256Digest& applied,
                            const Bytes& content);

// The block of a group against its bases of `members` members: `rows`
// their rows, `bases` and `results` their bases and their results one
// after the other (as long as each other).
Bytes EncodeDeltaPrefixGroupBlock(uint32_t members, const Sha256Digest& base,
                                  const Sha256Digest& applied, const Bytes& rows,
                                  const Bytes& bases, const Bytes& results);

}  // namespace authoring
