// patch-builder's comparison of two copies of an entry, in this process:
// the smallest record that turns one into the other.
#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
