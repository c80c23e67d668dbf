// Reading an entry's bytes through its part view: stored bytes as they
// are, or decoded through the build's inflate backend.
#include <gtest/gtest.h>

#include "tests/archive/archive_fixture.h"

namespace {

using archive_testing::ArchiveFixture;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::PatternBytes;

class ReadEntryDataTest : public ArchiveFixture {};

TEST_F(ReadEntryDataTest, Cases) {
  const Bytes decoded = PatternBytes(1000, 4);
  // A zlib stream stored uncompressed stays as it is.
  const Bytes stream = authoring::ZlibCompress(decoded);
  EntrySpec placeholder = EntrySpec::Compressed(decoded, 256);
  placeholder.size = 0x706DAA00;
  EntrySpec partStartSizeZero = EntrySpec::Compressed(decoded, 256);
  partStartSizeZero.size = 0;
  EntrySpec pastTheEnd = EntrySpec::Compressed(decoded, 256);
  pastTheEnd.storedSize += 1;  // the part file ends one byte short of it

  struct Case {
    const char* name;
    EntrySpec entry;
    std::optional<Bytes> expected;
  };
  const std::vector<Case> cases = {
      {"compressed part start of size 0", partStartSizeZero, std::nullopt},
      {"uncompressed", EntrySpec::Uncompressed(stream), stream},
      {"compressed", EntrySpec::Compressed(decoded, 256), decoded},
      {"all blocks raw", EntrySpec::Compressed(decoded, 300, authoring::BlockPolicy::kAllRaw),
       decoded},
      {"placeholder size", placeholder, std::nullopt},
      {"stored bytes cut by the end of the part", pastTheEnd, std::nullopt},
  };
  std::vector<EntrySpec> entries;
  for (const Case& c : cases) entries.push_back(c.entry);
  Install(entries);

  for (uint32_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const EntryData data = view().ReadEntryData(i);
    ASSERT_EQ(data.bytes != nullptr, cases[i].expected.has_value());
    if (data) {
      EXPECT_EQ(Bytes(data.bytes.get(), data.bytes.get() + data.size), *cases[i].expected);
    } else {
      EXPECT_EQ(data.size, 0u);
    }
  }
  // Beyond the part's entries: an empty buffer, not a failure.
  const EntryData beyond = view().ReadEntryData(static_cast<uint32_t>(cases.size()));
  EXPECT_NE(beyond.bytes, nullptr);
  EXPECT_EQ(beyond.size, 0u);
}

TEST_F(ReadEntryDataTest, UncompressedEntryCutShortIsRefused) {
  EntrySpec cut = EntrySpec::Uncompressed(PatternBytes(100, 1));
  cut.storedSize = 101;
  Install({EntrySpec::Uncompressed(PatternBytes(8, 2)), cut});
  EXPECT_EQ(view().ReadEntryData(1).bytes, nullptr);
}

}  // namespace
