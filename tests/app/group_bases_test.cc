// A group against its bases is read again from the patch file to apply
// it: a member as the run loaded it writes its share only where the block
// still lists it, inside the results it decodes to.
#include <gtest/gtest.h>

#include <cstring>

#include "app/group_bases.h"
#include "payload/delta_prefix_group.h"
#include "payload/record_check.h"
#include "platform/file.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/bytes.h"
#include "tools/authoring/delta_group_encoder.h"

namespace {

using authoring::Bytes;

// A block of members on entries 12 and 13 of part 0, of the given lengths.
DeltaGroup ReadGroup(const testing_support::TempDir& dir, uint32_t first, uint32_t second) {
  const Bytes bases = authoring::TextLikeBytes(first + second, 1, 5);
  const Bytes results = authoring::TextLikeBytes(first + second, 2, 5);
  Bytes rows;
  for (const auto& [entry, length] : {std::pair{12u, first}, std::pair{13u, second}}) {
    for (const uint8_t b : {0, 0, 0, 0}) rows.push_back(b);
    authoring::PutLe32(rows, entry);
    authoring::PutLe32(rows, length);
    authoring::PutLe32(rows, 0);
  }
  const Bytes block = authoring::EncodeDeltaPrefixGroupBlock(
      2, Sha256Of(bases.data(), bases.size()), Sha256Of(results.data(), results.size()), rows,
      bases, results);
  const auto path = dir.path() / ("group" + std::to_string(first) + ".bin");
  authoring::WriteFile(path, block);
  PatchRecord record{};
  SealDeltaGroupRecord(record, 0, block.data(), block.size(), true);
  CFile f;
  EXPECT_TRUE(f.Open(path.wstring().c_str(), CFile::modeRead | CFile::shareDenyNone));
  DeltaGroup group;
  EXPECT_TRUE(ReadDeltaGroup(f, record, group));
  EXPECT_EQ(group.members.size(), 2u);
  return group;
}

TEST(GroupBases, AMemberWritesOnlyWhereTheBlockReadAgainListsIt) {
  testing_support::TempDir dir;
  const DeltaGroup loaded = ReadGroup(dir, 3000, 2000);
  ASSERT_EQ(loaded.members.size(), 2u);
  // The same block written again with other lengths: its members' shares
  // lie elsewhere, and its results are shorter.
  const DeltaGroup shorter = ReadGroup(dir, 1000, 500);
  ASSERT_EQ(shorter.members.size(), 2u);
  PatchRecord longer = loaded.members[1];
  ++longer.dataLength;
  const struct {
    const char* name;
    const DeltaGroup& now;
    const PatchRecord& member;
    bool holds;
  } cases[] = {
      {"the first member, the block unchanged", loaded, loaded.members[0], true},
      {"the last member, the block unchanged", loaded, loaded.members[1], true},
      {"a member longer than the block says", loaded, longer, false},
      {"the first member, the block since changed", shorter, loaded.members[0], false},
      {"the last member, past the changed block's results", shorter, loaded.members[1], false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GroupHoldsMember(c.now, c.member), c.holds);
  }
}

}  // namespace
