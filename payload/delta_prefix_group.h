// Delta groups whose frame is made against the members' bases ("ZDP1",
// payload/patch_format.h): entries wholly or mostly replaced, whose new
// bytes share what they can with any of the old ones. The loader checks
// the block's rows and the frame's structure; the frame itself can only be
// decoded once every member's base has been read, which the run does
// before it writes any member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "payload/delta_group.h"
#include "payload/patch_format.h"
#include "platform/file.h"
#include "platform/memory.h"

// Whether the group record `r` (its CRC over the block already proved by
// the caller) holds a block as the format says; into `group`, whose
// members are delta records tagged in memory as this group's. Raises
// CFileException when the payload reads short.
[[nodiscard]] bool ReadDeltaPrefixGroup(CFile& payload, const PatchRecord& r, DeltaGroup& group);

// Whether a record is a member of such a group (never stored in a table).
bool IsDeltaPrefixGroupMember(const PatchRecord& record);
// Where a member's result starts in its group's results.
uint64_t DeltaPrefixGroupOffset(const PatchRecord& member);

// The whole group of `member`, read again from its block, and its
// digests. Raises CPatchDataException when the block no longer reads as
// the loader found it, CFileException when the payload reads short.
DeltaGroup DeltaPrefixGroupOf(CFile& payload, const PatchRecord& member);

// The group's results, decoded against `bases` (the members' bases one
// after the other, as long as their lengths together). False when the
// frame does not decode against them or its checksum fails. Raises
// CFileException when the payload reads short.
[[nodiscard]] bool DecodeDeltaPrefixGroup(CFile& payload, const PatchRecord& member,
                                          const uint8_t* bases, size_t length,
                                          platform::Array<uint8_t>& results);
