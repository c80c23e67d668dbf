// The patch metadata's encoding: what the builder refuses, and what the
// patcher accepts as metadata.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "payload/patch_metadata.h"

namespace {

// The cap is inclusive and counts code points: the accented sample with cap 11 is 19 bytes long
// but has exactly 11 characters, so it passes, while "123456" is one over a cap of 5.
TEST(PatchMetadata, ValueLimits) {
  struct Case {
    std::string value;
    size_t cap;
    std::string problem;  // empty: accepted
  } const cases[] = {
      {"Better Roads", 80, ""},
      {"r\xC3\xA9seau \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", 11, ""},
      {"12345", 5, ""},
      {"123456", 5, "has 6 characters, more than the 5 allowed"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 3, ""},  // characters, not bytes
      {"", 5, "is empty"},
      {"a\x01", 5, "holds a control character"},
      {"a\x7F", 5, "holds a control character"},
      {"a\xC2\x9F", 5, "holds a control character"},
      {"a\xC2\xA0", 5, ""},
      {"\xFF", 5, "is not valid UTF-8"},
      {"\xC3", 5, "is not valid UTF-8"},              // cut short
      {"\xC0\xAF", 5, "is not valid UTF-8"},          // overlong
      {"\xED\xA0\x80", 5, "is not valid UTF-8"},      // surrogate
      {"\xF4\x90\x80\x80", 5, "is not valid UTF-8"},  // beyond U+10FFFF
      {std::string("a\0b", 3), 5, "holds a control character"},
      {"a\xE2\x80\xAE"
       "b",
       5, "holds U+202E"},  // right-to-left override
      {"a\xE2\x80\xA8"
       "b",
       5, "holds U+2028"},  // line separator
      {"a\xE2\x81\xA6"
       "b",
       5, "holds U+2066"},
      {"a\xE2\x80\x8F"
       "b",
       5, "holds U+200F"},
      {"a\xE2\x80\x8B"
       "b",
       5, ""},  // zero width space: not among the marks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string problem = MetadataValueProblem(c.value, c.cap);
    // An accepted value needs the exact comparison: each string starts with the empty string, so
    // the prefix match below would pass whatever problem came back.
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "");
    } else {
      // Only the start of the message is pinned, so a case can name the code point found, such as
      // U+202E, without fixing any words that follow it.
      EXPECT_THAT(problem, testing::StartsWith(c.problem));
    }
  }
}

// Encoding writes title, version, author in that order, but decoding takes the keys in any order
// and splits a line at its first "=", so "title=a=b" gives the title "a=b". An unknown key is
// skipped, yet its value is still checked: "url=" with a control character refuses the whole text.
TEST(PatchMetadata, Decoding) {
  const PatchMetadata full{"Roads", "1.2", "Ann"};
  EXPECT_EQ(EncodeMetadata(full), "title=Roads\nversion=1.2\nauthor=Ann\n");
  EXPECT_EQ(DecodeMetadata(EncodeMetadata(full)), full);
  struct Case {
    std::string bytes;
    // No value means the bytes are refused as a whole; empty input is different, and decodes to
    // metadata with all fields empty.
    std::optional<PatchMetadata> metadata;
  } const cases[] = {
      {"", PatchMetadata{}},
      {"author=Ann\ntitle=Roads\n", PatchMetadata{"Roads", "", "Ann"}},
      {"title=a=b\n", PatchMetadata{"a=b", "", ""}},
      {"url=https://example.org\ntitle=Roads\n", PatchMetadata{"Roads", "", ""}},  // a later key
      {"title=Roads", std::nullopt},                                               // no line end
      {"title=Roads\ntitle=Other\n", std::nullopt},                                // twice
      {"title=\n", std::nullopt},
      {"=Roads\n", std::nullopt},
      {"title Roads\n", std::nullopt},
      {"title=Ro\rads\n", std::nullopt},
      {"url=\x01\n", std::nullopt},
      {"version=" + std::string(25, '1') + "\n", std::nullopt},
      {"title=\xFF\n", std::nullopt},
      {"x=" + std::string(1100, 'a') + "\n", std::nullopt},  // longer than any metadata
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(DecodeMetadata(c.bytes), c.metadata);
  }
}

// An empty field takes its quotes, its "version" or "by" and its space with it, so no stray
// separator is left at the front.
TEST(PatchMetadata, Description) {
  EXPECT_EQ(DescribeMetadata({"Roads", "1.2", "Ann"}), "\"Roads\" version 1.2 by Ann");
  EXPECT_EQ(DescribeMetadata({"", "1.2", "Ann"}), "version 1.2 by Ann");
  EXPECT_EQ(DescribeMetadata({"", "", "Ann"}), "by Ann");
  EXPECT_EQ(DescribeMetadata({}), "");
}

}  // namespace
