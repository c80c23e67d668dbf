// Finding the motion region inside an uncompressed entry.
#include <gtest/gtest.h>

#include "archive/motion_locator.h"
#include "tests/archive/archive_fixture.h"

namespace {

using archive_testing::ArchiveFixture;
using authoring::Bytes;
using authoring::EntrySpec;

// An entry that starts with the words n, a, b and is long enough for any header.
EntrySpec Headed(uint32_t n, uint32_t a, uint32_t b, size_t length = 32 + kMotionRegionSize) {
  // The words take the first 12 bytes and 0x11 fills the rest. A length under 12 cuts into them:
  // 11 drops the last byte of b, and 8 leaves just n and a.
  Bytes data;
  authoring::PutLe32(data, n);
  authoring::PutLe32(data, a);
  authoring::PutLe32(data, b);
  data.resize(length, 0x11);
  return EntrySpec::Uncompressed(data);
}

class LocateMotionBlockTest : public ArchiveFixture {};

TEST_F(LocateMotionBlockTest, Cases) {
  const Bytes region = authoring::PatternBytes(kMotionRegionSize, 1);
  EntrySpec compressed = EntrySpec::Motion(region, 3);
  compressed.compression = 1;  // valid header in its stored bytes, yet compressed
  // Its case has to stay last in the table: the part file can end 8 bytes into this entry only if
  // no other entry's bytes follow.
  EntrySpec cut = Headed(3, 0x3C00, 0x4800, 8);
  cut.storedSize = 0x9000;  // the part file ends 8 bytes into it

  struct Case {
    const char* name;
    EntrySpec entry;
    bool found;
    uint32_t headerLength;
  };
  const std::vector<Case> cases = {
      {"part start without a header", EntrySpec::Uncompressed(authoring::PatternBytes(40, 2)),
       false, 0},
      {"three sections", EntrySpec::Motion(region, 3), true, 16},
      {"four sections", EntrySpec::Motion(region, 4), true, 32},
      {"four sections with a tail", EntrySpec::Motion(region, 4, Bytes(100, 7)), true, 32},
      {"two sections", Headed(2, 0x3C00, 0x4800), false, 0},
      {"five sections", Headed(5, 0x3C00, 0x4800), false, 0},
      {"0xFFFFFFFF sections", Headed(0xFFFFFFFF, 0x3C00, 0x4800), false, 0},
      {"sizes swapped", Headed(3, 0x4800, 0x3C00), false, 0},
      {"first size wrong", Headed(3, 0x3C01, 0x4800), false, 0},
      {"stored size 11", Headed(3, 0x3C00, 0x4800, 11), false, 0},
      {"stored size 12, region missing", Headed(3, 0x3C00, 0x4800, 12), false, 0},
      {"region one byte past the entry", Headed(4, 0x3C00, 0x4800, 32 + kMotionRegionSize - 1),
       false, 0},
      {"region ends with the entry", Headed(4, 0x3C00, 0x4800, 32 + kMotionRegionSize), true, 32},
      {"compressed entry", compressed, false, 0},
      {"header cut by the end of the part", cut, false, 0},
  };
  // Entries go in table order, so case i is entry i of the part.
  std::vector<EntrySpec> entries;
  for (const Case& c : cases) entries.push_back(c.entry);
  Install(entries);

  for (uint32_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Marker values show that a failed search leaves both outputs as they were.
    uint32_t size = 0xAAAAAAAA;
    uint64_t offset = 0xBBBBBBBB;
    // Offset 3 is a position no header read ends at, so a later look at the file position tells
    // whether the part file was touched.
    view().file().Seek(3, CFile::begin);
    const bool found = LocateMotionBlock(view(), i, size, offset);
    EXPECT_EQ(found, cases[i].found);
    if (found) {
      // The returned offset counts from the start of the part file, not of the entry. The position
      // left at entryAt + 12 shows that just the three header words were read.
      const uint64_t entryAt = view().GetEntryOffset(i);
      EXPECT_EQ(size, kMotionRegionSize);
      EXPECT_EQ(offset, entryAt + cases[i].headerLength);
      EXPECT_EQ(view().file().Seek(0, CFile::current), entryAt + 12);
    } else {
      EXPECT_EQ(size, 0xAAAAAAAA);
      EXPECT_EQ(offset, 0xBBBBBBBBu);
    }
    // Eleven bytes cannot hold the three words, so the stored size alone must settle it, before
    // any seek or read.
    if (std::string(cases[i].name) == "stored size 11") {
      EXPECT_EQ(view().file().Seek(0, CFile::current), 3u) << "the part file was read";
    }
  }
}

TEST_F(LocateMotionBlockTest, IndexOutOfRange) {
  Install({EntrySpec::Motion(authoring::PatternBytes(kMotionRegionSize, 1), 3)});
  // Index 1 is the first past the single entry. 0xFFFFFFFF would wrap to 0 if the bounds check
  // added one to it.
  for (uint32_t i : {1u, 0xFFFFFFFFu}) {
    uint32_t size = 0xAAAAAAAA;
    uint64_t offset = 0xBBBBBBBB;
    view().file().Seek(3, CFile::begin);
    EXPECT_FALSE(LocateMotionBlock(view(), i, size, offset));
    EXPECT_EQ(size, 0xAAAAAAAA);
    EXPECT_EQ(offset, 0xBBBBBBBBu);
    EXPECT_EQ(view().file().Seek(0, CFile::current), 3u);
  }
}

}  // namespace
