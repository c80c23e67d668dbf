/*
 * Collects the present bytes of a group's members into one buffer, back to back in member order,
 * and decodes the whole group from it. DecodeGroupInPlace sizes the buffer from the member
 * lengths, streams each member through Sink, then decodes and compares the digest of the results.
 * GroupHoldsMember ties an earlier loaded record to the group as read again.
 */
#include "app/group_bases.h"

#include <algorithm>
#include <cstring>

#include "archive/editions.h"
#include "hash/sha256.h"
#include "payload/delta_prefix_group.h"
#include "payload/replacement_reader.h"

GroupBases::GroupBases(uint64_t length)
    : bytes_(platform::Allocate<uint8_t>(static_cast<size_t>(std::max<uint64_t>(1, length)))),
      length_(length) {}

TargetBytesSink GroupBases::Sink() {
  return [this](const uint8_t* bytes, size_t n) {
    // have_ never passes length_, so the subtraction cannot wrap. With length_ 10 and have_ 8, a
    // chunk of 3 sets overflow_, and every later chunk is dropped too.
    if (overflow_ || n > length_ - have_) {
      overflow_ = true;
      return;
    }
    std::memcpy(bytes_.get() + have_, bytes, n);
    have_ += n;
  };
}

bool GroupBases::Decode(CFile& payload, const PatchRecord& member,
                        platform::Array<uint8_t>& results) {
  if (overflow_ || have_ != length_) return false;
  return DecodeDeltaPrefixGroup(payload, member, bytes_.get(), static_cast<size_t>(length_),
                                results);
}

DeltaGroup DecodeGroupInPlace(CFile& payload, const PatchRecord& member, uint32_t edition,
                              PartViews& views, platform::Array<uint8_t>& results) {
  const DeltaGroup group = DeltaPrefixGroupOf(payload, member);
  uint64_t total = 0;
  for (const PatchRecord& m : group.members) total += m.dataLength;
  GroupBases bases(total);
  for (const PatchRecord& m : group.members) {
    // The digest of a single member is thrown away; the group's digest below covers all results at
    // once.
    Sha256 unused;
    const uint32_t index = TranslateEntryIndex(edition, m.partNumber, m.entryIndex);
    if (!HashTargetBytes(views[m.partNumber], index, m.type, m.dataLength, unused, bases.Sink()))
      throw CPatchDataException(payload.GetFilePath());
  }
  if (!bases.Decode(payload, member, results) ||
      Sha256Of(results.get(), static_cast<size_t>(total)) != group.applied)
    throw CPatchDataException(payload.GetFilePath());
  return group;
}

bool GroupHoldsMember(const DeltaGroup& group, const PatchRecord& member) {
  uint64_t total = 0;
  bool listed = false;
  for (const PatchRecord& m : group.members) {
    total += m.dataLength;
    listed = listed || std::memcmp(&m, &member, sizeof m) == 0;
  }
  // Testing at <= total first keeps total - at from wrapping: with total 100 and at 90, a length
  // of 20 fails against 10.
  const uint64_t at = DeltaPrefixGroupOffset(member);
  return listed && at <= total && member.dataLength <= total - at;
}
