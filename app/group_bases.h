// The bases of a delta group against its bases (payload/delta_prefix_group.h),
// gathered member by member from the game's parts, and the group's
// results decoded from them: at most 8 MiB of each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/base_check.h"
#include "payload/delta_group.h"
#include "payload/patch_format.h"
#include "platform/file.h"
#include "platform/memory.h"

class GroupBases {
 public:
  // For members whose lengths add up to `length` (the loader bounded it).
  explicit GroupBases(uint64_t length);
  // Takes the next bytes of the members' bases, in member order; bytes
  // beyond `length` are dropped and make Decode fail.
  TargetBytesSink Sink();
  // The results of the group of `member`, once every base is in. False
  // when the bases are not all in or the frame does not decode on them.
  [[nodiscard]] bool Decode(CFile& payload, const PatchRecord& member,
                            platform::Array<uint8_t>& results);
  uint64_t length() const { return length_; }

 private:
  platform::Array<uint8_t> bytes_;
  uint64_t length_;
  uint64_t have_ = 0;
  bool overflow_ = false;
};

// The results of the group of `member`, read from the bases its members'
// targets hold now in `views`, proved against the group's digest; the
// group as its block reads now. Raises CPatchDataException when they do
// not make the group's results (the parts changed under the run).
DeltaGroup DecodeGroupInPlace(CFile& payload, const PatchRecord& member, uint32_t edition,
                              PartViews& views, platform::Array<uint8_t>& results);

// Whether `member`, as the run loaded it, is one of the members of `group`
// as its block was read again to apply it, its share inside the group's
// results: the patch file may have changed since it was checked.
bool GroupHoldsMember(const DeltaGroup& group, const PatchRecord& member);
