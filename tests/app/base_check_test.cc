// Reading a record's target for its base check: the bytes the record would
// replace, found the way the run finds them, read in pieces and decoded
// block by block, without writing anything.
#include <gtest/gtest.h>

#include "app/base_check.h"
#include "tests/archive/archive_fixture.h"

namespace {

using authoring::BlockPolicy;
using authoring::Bytes;
using authoring::EntrySpec;

class TargetBytes : public archive_testing::ArchiveFixture {};

TEST_F(TargetBytes, EveryKindOfTarget) {
  // At 0x400 bytes a block, 3000 bytes make three blocks (1024 + 1024 + 952), so decoding has to
  // join pieces.
  const Bytes plain = authoring::PatternBytes(3000, 1);
  // 0x8400 is 33792 bytes, more than two blocks of 0x4000 (32768), so the region also crosses
  // block borders in entry 4.
  const Bytes region = authoring::PatternBytes(0x8400, 2);
  const Bytes motion = EntrySpec::Motion(region, 4, authoring::PatternBytes(40, 3)).stored;
  Bytes damaged = EntrySpec::Compressed(plain, 0x400, BlockPolicy::kAllCompressed).stored;
  // Flips a byte near the end of the stored form; entry 5 must then be reported as not found,
  // although its length still matches.
  damaged[damaged.size() - 3] ^= 0xFF;
  EntrySpec broken = EntrySpec::Compressed(plain, 0x400, BlockPolicy::kAllCompressed);
  broken.stored = damaged;
  // The order matters: the cases below address these entries by position, 0 to 5, and index 6 is
  // the first one past the end.
  Install({
      EntrySpec::Uncompressed(plain),
      EntrySpec::Compressed(plain, 0x400, BlockPolicy::kAllCompressed),
      EntrySpec::Uncompressed(motion),
      // Blocks of 5 bytes: the motion header spans three of them.
      EntrySpec::Compressed(motion, 5, BlockPolicy::kAllCompressed),
      EntrySpec::Compressed(motion, 0x4000),
      broken,
  });
  // One digest serves both the plain and the compressed entry, because the hash is taken over
  // decoded bytes.
  const Sha256Digest plainHash = Sha256Of(plain.data(), plain.size());
  const Sha256Digest regionHash = Sha256Of(region.data(), region.size());
  struct Case {
    const char* name;
    uint32_t index;
    uint32_t type;
    uint32_t length;
    bool found;
    Sha256Digest hash;
  };
  const uint32_t kRegion = 0x8400;
  // The length must match exactly: 2999 against 3000 stored bytes fails even though enough bytes
  // are there. Cases that are not found carry an empty digest, which is never compared.
  const Case cases[] = {
      {"plain entry", 0, PATCH_TYPE_DATA, 3000, true, plainHash},
      {"compressed entry, decoded", 1, PATCH_TYPE_DATA, 3000, true, plainHash},
      {"motion region of a plain entry", 2, PATCH_TYPE_MOTION, kRegion, true, regionHash},
      {"motion region across tiny blocks", 3, PATCH_TYPE_MOTION, kRegion, true, regionHash},
      {"motion region of a compressed entry", 4, PATCH_TYPE_MOTION, kRegion, true, regionHash},
      {"another length", 0, PATCH_TYPE_DATA, 2999, false, {}},
      {"another decoded length", 1, PATCH_TYPE_DATA, 3001, false, {}},
      {"no motion header", 0, PATCH_TYPE_MOTION, kRegion, false, {}},
      {"no motion header, compressed", 1, PATCH_TYPE_MOTION, kRegion, false, {}},
      {"a block that does not decode", 5, PATCH_TYPE_DATA, 3000, false, {}},
      {"beyond the part", 6, PATCH_TYPE_DATA, 3000, false, {}},
  };
  const Bytes before = Part();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so bytes fed in by one case cannot leak into the next digest.
    Sha256 hash;
    ASSERT_EQ(HashTargetBytes(view(), c.index, c.type, c.length, hash), c.found);
    if (c.found) {
      EXPECT_EQ(hash.Finish(), c.hash);
    }
  }
  EXPECT_EQ(Part(), before);
  // Entry 1 was hashed in decoded form above, yet must still be stored compressed.
  EXPECT_TRUE(view().IsEntryCompressed(1)) << "the check expanded an entry";
}

}  // namespace
