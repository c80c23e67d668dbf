// patch-builder's comparison of two copies of an entry, in this process:
// the smallest record that turns one into the other.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/authoring/bytes.h"
#include "tools/authoring/installation.h"
#include "tools/patch-builder/folder_diff.h"

namespace {

using authoring::Bytes;
using authoring::EntrySpec;

TEST(FolderDiff, SmallestChangeKeepsToTheMotionRegion) {
  // A motion entry of 4 sections: a 32-byte header, the region, 64 bytes after it.
  const Bytes motion =
      EntrySpec::Motion(authoring::PatternBytes(0x8400, 1), 4, authoring::PatternBytes(64, 2))
          .stored;
  const size_t regionStart = 32, regionEnd = 32 + 0x8400;
  struct Case {
    const char* name;
    Bytes before;
    std::vector<size_t> flipped;  // bytes changed in the after copy
    EntryChange::Kind kind;
  };
  const Case cases[] = {
      {"nothing changed", motion, {}, EntryChange::kNone},
      {"first byte of the region", motion, {regionStart}, EntryChange::kMotion},
      {"last byte of the region", motion, {regionEnd - 1}, EntryChange::kMotion},
      {"both ends of the region", motion, {regionStart, regionEnd - 1}, EntryChange::kMotion},
      {"the header", motion, {4}, EntryChange::kData},
      {"last byte of the header", motion, {regionStart - 1}, EntryChange::kData},
      {"first byte behind the region", motion, {regionEnd}, EntryChange::kData},
      {"region and tail", motion, {100, motion.size() - 1}, EntryChange::kData},
      {"not a motion entry", authoring::PatternBytes(0x9000, 3), {100}, EntryChange::kData},
      {"an empty entry", {}, {}, EntryChange::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes after = c.before;
    for (size_t k : c.flipped) after[k] ^= 0x40;
    const EntryChange change = SmallestChange(c.before.data(), after.data(), c.before.size());
    EXPECT_EQ(change.kind, c.kind);
    if (c.kind == EntryChange::kMotion) {
      EXPECT_EQ(change.regionStart, regionStart);
    }
  }
}

// Entries too long to hold are compared piece by piece and become records
// that read their bytes from the modified folder again.
TEST(FolderDiff, LongEntriesAreComparedInPieces) {
  const size_t length = authoring::kSourcedRecordLength + 4097;
  const Bytes base = authoring::PatternBytes(length, 1);
  const size_t regionAt = 32;  // behind a motion header of 4 sections
  constexpr uint32_t kNoRecord = UINT32_MAX;
  struct Case {
    const char* name;
    bool motion;                  // a long motion entry, its tail long
    std::vector<size_t> flipped;  // bytes changed in the modified copy
    size_t grown;                 // bytes added behind them
    uint32_t type;                // of the one record, or kNoRecord
  };
  const Case cases[] = {
      {"equal", false, {}, 0, kNoRecord},
      {"equal, a motion entry", true, {}, 0, kNoRecord},
      {"the last byte changed", false, {length - 1}, 0, PATCH_TYPE_DATA},
      {"the first byte changed", false, {0}, 0, PATCH_TYPE_DATA},
      {"longer", false, {}, 3, PATCH_TYPE_DATA},
      {"in the motion region only", true, {regionAt, regionAt + 0x8400 - 1}, 0, PATCH_TYPE_MOTION},
      {"in the motion region and the last byte",
       true,
       {regionAt + 9, length - 1},
       0,
       PATCH_TYPE_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    const auto spec = [&](const Bytes& b) {
      if (!c.motion) return EntrySpec::Uncompressed(b);
      // The header's and the region's bytes come first, the rest is the tail.
      const Bytes region(b.begin() + regionAt, b.begin() + regionAt + 0x8400);
      const Bytes tail(b.begin() + regionAt + 0x8400, b.end());
      return EntrySpec::Motion(region, 4, tail);
    };
    authoring::Installation inst = authoring::Installation::WithCounts(authoring::kReferenceCounts);
    inst.parts[1][7] = spec(base);
    const Bytes before = inst.parts[1][7].stored;
    std::filesystem::create_directories(dir.path() / "a");
    inst.Write(dir.path() / "a");
    Bytes after = before;
    for (size_t k : c.flipped) after[k] ^= 0x40;
    after.resize(after.size() + c.grown, 0x33);
    inst.parts[1][7] = EntrySpec::Uncompressed(after);
    std::filesystem::create_directories(dir.path() / "b");
    inst.Write(dir.path() / "b");

    GameFolder original(dir.path() / "a"), modified(dir.path() / "b");
    std::vector<authoring::PayloadRecord> found;
    RecordsFromFolders(original, modified, 1, 0,
                       [&](authoring::PayloadRecord&& r) { found.push_back(std::move(r)); });
    if (c.type == kNoRecord) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    const authoring::PayloadRecord& r = found[0];
    EXPECT_EQ(r.entryIndex, 7u);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.resize, c.grown > 0);
    if (c.type == PATCH_TYPE_MOTION) {
      EXPECT_TRUE(r.data == Bytes(after.begin() + regionAt, after.begin() + regionAt + 0x8400));
      EXPECT_EQ(r.base, Sha256Of(before.data() + regionAt, 0x8400));
      continue;
    }
    EXPECT_EQ(r.base, Sha256Of(before.data(), before.size()));
    ASSERT_TRUE(r.source);
    EXPECT_EQ(r.sourceLength, after.size());
    EXPECT_EQ(r.sourceHasBase, c.grown == 0);
    // The source reads both folders' bytes, anywhere in them.
    Bytes read(after.size());
    r.source->Read(false, 0, read.size(), read.data());
    EXPECT_TRUE(read == after);
    if (r.sourceHasBase) {
      r.source->Read(true, before.size() - 5000, 5000, read.data());
      EXPECT_TRUE(std::equal(read.begin(), read.begin() + 5000, before.end() - 5000));
    }
  }
}

}  // namespace
