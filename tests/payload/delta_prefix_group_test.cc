// Groups against their bases as the loader reads them: a block whose frame
// a crafted patch has stretched is refused before the run walks it.
#include <gtest/gtest.h>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "payload/delta_group.h"
#include "payload/delta_prefix_group.h"
#include "payload/record_check.h"
#include "platform/file.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/bytes.h"
#include "tools/authoring/delta_group_encoder.h"

namespace {

using authoring::Bytes;

TEST(DeltaPrefixGroup, AFrameLongerThanAnyEncoderWritesIsRefused) {
  const Bytes base = authoring::TextLikeBytes(3000, 1, 5);
  const Bytes result = authoring::TextLikeBytes(3000, 2, 5);
  Bytes rows;
  for (const uint8_t b : {0, 0, 0, 0}) rows.push_back(b);
  authoring::PutLe32(rows, 12);
  authoring::PutLe32(rows, static_cast<uint32_t>(result.size()));
  authoring::PutLe32(rows, 0);
  const Bytes block = authoring::EncodeDeltaPrefixGroupBlock(1, Sha256Of(base.data(), base.size()),
                                                             Sha256Of(result.data(), result.size()),
                                                             rows, base, result);
  const size_t frameAt = kDeltaGroupHeaderLength + rows.size();
  const size_t headerLength = ZSTD_frameHeaderSize(block.data() + frameAt, block.size() - frameAt);
  ASSERT_FALSE(ZSTD_isError(headerLength));

  // Empty raw blocks decode to nothing: zstd takes any number of them, and
  // each is three bytes more for the loader to walk.
  const struct {
    const char* name;
    size_t emptyBlocks;
    bool holds;
  } cases[] = {
      {"as encoded", 0, true},
      {"stretched past the bound of its content", ZSTD_compressBound(result.size()) / 3 + 1, false},
  };
  testing_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes crafted = block;
    crafted.insert(crafted.begin() + static_cast<ptrdiff_t>(frameAt + headerLength),
                   3 * c.emptyBlocks, 0);
    const auto path = dir.path() / "group.bin";
    authoring::WriteFile(path, crafted);
    PatchRecord group{};
    SealDeltaGroupRecord(group, 0, crafted.data(), crafted.size(), true);
    CFile f;
    ASSERT_TRUE(f.Open(path.wstring().c_str(), CFile::modeRead | CFile::shareDenyNone));
    DeltaGroup read;
    EXPECT_EQ(ReadDeltaGroup(f, group, read), c.holds);
  }
}

}  // namespace
