// The manifest: what it accepts, and every refusal naming its line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "payload/patch_format.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/bytes.h"
#include "tools/authoring/manifest.h"
#include "tools/common/tool_error.h"
#include "tools/patch-builder/manifest_loading.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using testing_support::TempDir;

TEST(Manifest, ParsesRecordsCommentsAndBlankLines) {
  std::vector<std::string> errors;
  const auto entries = authoring::ParseManifest(
      "# header comment\n\n  0 12 data a.bin\r\n3\t0x10 motion dir/b.bin # trailing\n   \n",
      "m.txt", errors);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].line, 3u);
  EXPECT_EQ(entries[0].partNumber, 0u);
  EXPECT_EQ(entries[0].entryIndex, 12u);
  EXPECT_EQ(entries[0].type, PATCH_TYPE_DATA);
  EXPECT_EQ(entries[0].file, "a.bin");
  EXPECT_EQ(entries[1].line, 4u);
  // 0x10 is read as hexadecimal, giving 16.
  EXPECT_EQ(entries[1].entryIndex, 16u);
  EXPECT_EQ(entries[1].type, PATCH_TYPE_MOTION);
  EXPECT_EQ(entries[1].file, fs::path("dir/b.bin"));
}

// A bad line costs its own record and adds one error, while good lines around it are still
// returned. That is why most failing rows expect one entry as well as an error.
TEST(Manifest, SkipsAByteOrderMarkAndRefusesNulBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    size_t entries;
    unsigned firstLine;  // of the first entry
    std::string error;   // "" when it parses cleanly
  };
  // The mark is a separate literal where a digit follows, because a hex escape takes in all hex
  // digits after it and \xBF0 would be one oversized escape. The s suffix keeps the text after an
  // embedded NUL, which a plain literal would lose on conversion.
  const Case cases[] = {
      {"\xEF\xBB\xBF"
       "0 12 data a.bin\n",
       1, 1, ""},
      {"\xEF\xBB\xBF# comment\n0 12 data a.bin\n", 1, 2, ""},
      // Only at the very start; elsewhere it is part of a field.
      {"0 12 data a.bin\n\xEF\xBB\xBF"
       "0 13 data a.bin\n",
       1, 1, "m.txt:2: part"},
      {"0 12 data a.bin\n0 13 data a\0.bin\n"s, 1, 1, "m.txt:2: contains a NUL byte"},
      {"\0"s, 0, 0, "m.txt:1: contains a NUL byte"},
      {"0 12 data a.bin\n# note\0\n"s, 1, 1, "m.txt:2: contains a NUL byte"},
  };
  for (const Case& c : cases) {
    // PrintToString shows the mark and NUL bytes as escapes, so the trace stays readable.
    SCOPED_TRACE(::testing::PrintToString(c.text));
    std::vector<std::string> errors;
    const auto entries = authoring::ParseManifest(c.text, "m.txt", errors);
    ASSERT_EQ(entries.size(), c.entries);
    if (!entries.empty()) {
      EXPECT_EQ(entries[0].line, c.firstLine);
    }
    if (c.error.empty()) {
      // The streamed errors[0] is evaluated just when the expectation fails, and then the vector
      // is not empty.
      EXPECT_TRUE(errors.empty()) << errors[0];
    } else {
      ASSERT_EQ(errors.size(), 1u);
      // rfind with position 0 can match at index 0 alone, so this tests for a prefix.
      EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
    }
  }
}

// Inside quotes a backslash escapes a quote or another backslash. Columns count from 1: "0 1 data
// " takes nine characters, so the opening quote is in column 10, and in the row ending "a"b the
// stray b is in column 13.
TEST(Manifest, QuotedFieldsHoldSpacesQuotesAndBackslashes) {
  struct Case {
    std::string line;
    std::string file;   // the name read, when it parses
    std::string error;  // else the start of the one error
  };
  // The row ending in a backslash and a quote is unclosed because that pair is an escaped quote,
  // leaving nothing to end the field.
  const Case cases[] = {
      {"0 1 data \"my file.bin\"", "my file.bin", ""},
      {"0 1 data \"my file.bin\"\r", "my file.bin", ""},
      {"0 1 data \"a \\\"b\\\".bin\" # comment", "a \"b\".bin", ""},
      {"0 1 data \"dir\\\\x.bin\"", "dir\\x.bin", ""},
      // Any other backslash stands for itself, as Windows paths need.
      {"0 1 data \"C:\\dir\\x y.bin\"", "C:\\dir\\x y.bin", ""},
      {"0 1 data \"#1.bin\"", "#1.bin", ""},
      {"0 1 data \"tab\there\"", "tab\there", ""},
      {"0 1 \"data\" a.bin", "a.bin", ""},
      // A quote inside an unquoted name is part of it.
      {"0 1 data my\"odd.bin", "my\"odd.bin", ""},
      {"0 1 data \"my file.bin", "", "m.txt:1: the quote in column 10 is never closed"},
      {"0 1 data \"a.bin\\\"", "", "m.txt:1: the quote in column 10 is never closed"},
      {"0 1 data \"a\"b", "", "m.txt:1: column 13: a quoted field must end at its closing quote"},
      {"0 1 data \"\"", "", "m.txt:1: the file name is empty"},
      {"0 1 data \"a b\" c", "", "m.txt:1: expected PART ENTRY TYPE FILE, found 5 fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> errors;
    const auto entries = authoring::ParseManifest(c.line + "\n", "m.txt", errors);
    if (c.error.empty()) {
      // The message guards against an empty error list, since the entry count could be wrong
      // without any error being reported.
      ASSERT_EQ(entries.size(), 1u) << (errors.empty() ? "" : errors[0]);
      EXPECT_EQ(entries[0].file, fs::path(c.file));
    } else {
      EXPECT_TRUE(entries.empty());
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_THAT(errors[0], ::testing::StartsWith(c.error));
    }
  }
  // An unclosed quote spoils only its own line.
  std::vector<std::string> errors;
  const auto entries =
      authoring::ParseManifest("0 1 data \"a b\n0 2 data \"a b\"\n", "m.txt", errors);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].line, 2u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], ::testing::StartsWith("m.txt:1: "));
}

// A name is quoted when reading it bare would change it: for a blank, a leading # or a leading
// quote. Within quotes the writer doubles backslashes, so c\d is written c\\d and reads back as
// c\d.
TEST(Manifest, FormattedLinesReadBackAsTheSameName) {
  struct Case {
    std::string file;
    std::string line;
  };
  const Case cases[] = {
      {"plain.bin", "0 7 data plain.bin"},
      {"my file.bin", "0 7 data \"my file.bin\""},
      {"a \"b\" c\\d", "0 7 data \"a \\\"b\\\" c\\\\d\""},
      {"#1.bin", "0 7 data \"#1.bin\""},
      {"\"q.bin", "0 7 data \"\\\"q.bin\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Part 0 and type data in the expected lines come from the entry's defaults; the test sets
    // just the index and the file.
    authoring::ManifestEntry entry;
    entry.entryIndex = 7;
    entry.file = fs::path(c.file);
    const std::string line = authoring::FormatManifestLine(entry);
    EXPECT_EQ(line, c.line);
    std::vector<std::string> errors;
    const auto read = authoring::ParseManifest(line, "m.txt", errors);
    ASSERT_EQ(read.size(), 1u) << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(read[0].file, entry.file);
  }
}

// Replacement files beside the manifest for the loading tests.
class ManifestFiles : public ::testing::Test {
 protected:
  // 0x8400 is 33792, the exact size motion data must have. short.bin is one byte less, to test the
  // limit from below, and motion.bin meets it.
  void SetUp() override {
    authoring::WriteFile(dir_.path() / "a.bin", authoring::PatternBytes(100, 1));
    authoring::WriteFile(dir_.path() / "empty.bin", {});
    authoring::WriteFile(dir_.path() / "short.bin", authoring::PatternBytes(0x8400 - 1, 2));
    authoring::WriteFile(dir_.path() / "motion.bin", authoring::PatternBytes(0x8400, 3));
  }
  // Each call overwrites the same m.txt, so a path returned earlier then refers to the newer text.
  fs::path Manifest(const std::string& text) {
    const fs::path path = dir_.path() / "m.txt";
    authoring::WriteFile(path, Bytes(text.begin(), text.end()));
    return path;
  }
  // The error text of loading, or "" when it loads.
  std::string LoadError(const std::string& text, uint32_t edition = 1,
                        uint64_t imageLength = 1000) {
    // Warnings are dropped, so an empty result means the manifest loaded, not that it loaded
    // without remarks. An exception other than ToolError is not caught and fails the test.
    std::vector<std::string> warnings;
    try {
      LoadManifestPayload(Manifest(text), edition, imageLength, warnings);
    } catch (const ToolError& e) {
      return e.what();
    }
    return "";
  }
  TempDir dir_;
};

// Each bad line is placed third, after a comment and a good record, so the expected prefix is the
// manifest's full path and ":3: ".
TEST_F(ManifestFiles, EachRefusalNamesItsLine) {
  struct Case {
    const char* line;
    uint32_t edition;
    const char* message;
  };
  // The numbers sit on limits: 541 is one past part 0's last index 540, and 4294967296 is 2^32,
  // one more than 32 bits hold. Entry 540 is valid for edition 1 but refused for edition 4, whose
  // layout puts it in another part.
  const Case cases[] = {
      {"0 12 data", 1, "expected PART ENTRY TYPE FILE, found 3 fields"},
      {"0 12 data a.bin extra", 1, "expected PART ENTRY TYPE FILE, found 5 fields"},
      {"4 0 data a.bin", 1, "part \"4\" is not 0, 1, 2 or 3"},
      {"one 0 data a.bin", 1, "part \"one\" is not 0, 1, 2 or 3"},
      {"0 -1 data a.bin", 1, "entry \"-1\" is not a number"},
      {"0 4294967296 data a.bin", 1, "entry \"4294967296\" is not a number"},
      {"0 541 data a.bin", 1, "entry 541 is beyond part 0, which has 541 entries"},
      {"3 25039 data a.bin", 1, "entry 25039 is beyond part 3"},
      {"0 0 Data a.bin", 1, "type \"Data\" is neither data nor motion"},
      {"0 0 data missing.bin", 1, "cannot read missing.bin: no such file"},
      {"0 0 data empty.bin", 1, "empty.bin is empty"},
      {"2 0 motion short.bin", 1, "motion data must be exactly 33792 bytes; short.bin has 33791"},
      {"2 0 motion a.bin", 1, "motion data must be exactly 33792 bytes; a.bin has 100"},
      {"1 14690 data a.bin", 2, "lies in another part in the layout of edition 2"},
      {"0 540 data a.bin", 4,
       "entry 540 of part 0 lies in another part in the layout of edition 4"},
      {"3 9 data a.bin", 4, "entry 9 of part 3 lies in another part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string error =
        LoadError("# a comment\n0 1 data a.bin\n" + std::string(c.line) + "\n", c.edition);
    EXPECT_EQ(error.rfind((dir_.path() / "m.txt").string() + ":3: ", 0), 0u) << error;
    EXPECT_THAT(error, testing::HasSubstr(c.message)) << error;
    EXPECT_THAT(error, testing::Not(testing::HasSubstr("\n")))
        << "one problem, one line: " << error;
  }
}

TEST_F(ManifestFiles, ValidAtTheEditionsBoundaries) {
  // The last index of each part, and edition 4 indices that stay in place.
  EXPECT_EQ(LoadError("0 540 data a.bin\n3 25038 data a.bin\n2 442 data a.bin\n"), "");
  // For edition 4 these are neighbours of refused entries: 540 of part 0 and 9 of part 3 are
  // rejected above, while 539 and 10 stay in their parts.
  EXPECT_EQ(LoadError("0 539 data a.bin\n3 10 data a.bin\n1 14394 data a.bin\n", 4), "");
  EXPECT_EQ(LoadError("2 0 motion motion.bin\n", 7), "");
}

TEST_F(ManifestFiles, ReportsEveryProblemOnce) {
  const std::string error =
      LoadError("0 1 data a.bin\n9 1 data a.bin\n0 2 data nope.bin\n0 3 data a.bin\n");
  EXPECT_THAT(error, testing::HasSubstr("m.txt:2: part")) << error;
  EXPECT_THAT(error, testing::HasSubstr("m.txt:3: cannot read nope.bin")) << error;
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
}

TEST_F(ManifestFiles, LoadsQuotedNamesWithSpaces) {
  authoring::WriteFile(dir_.path() / "my file.bin", authoring::PatternBytes(100, 4));
  std::vector<std::string> warnings;
  const auto payload =
      LoadManifestPayload(Manifest("0 1 data \"my file.bin\"\n"), 1, 500, warnings);
  ASSERT_EQ(payload.records.size(), 1u);
  EXPECT_EQ(payload.records[0].data, authoring::PatternBytes(100, 4));
  // The message gives the name as read, without the quotes it had in the manifest.
  EXPECT_THAT(LoadError("0 1 data \"no file.bin\"\n"),
              ::testing::HasSubstr("m.txt:1: cannot read no file.bin: no such file"));
}

TEST_F(ManifestFiles, RefusesAnEmptyManifest) {
  EXPECT_THAT(LoadError("# only a comment\n\n"), testing::HasSubstr("lists no records"));
}

TEST_F(ManifestFiles, RefusesAPatchOf4GiB) {
  // 100 bytes of data, a 32-byte record and the 24-byte trailer: 156 bytes
  // behind the image, which may end the file at 2^32 - 1 but not beyond.
  const uint64_t image = 0xFFFFFFFFull - 156;
  // The image length is just a number handed to the loader, so no huge file is needed. One byte
  // more than the limit gives 4294967140 + 156 = 4294967296, which is 2^32.
  EXPECT_EQ(
      LoadError("0 1 data a.bin\n", 1, image + 1)
          .rfind((dir_.path() / "m.txt").string() + ":1: with a.bin the patch executable would "
                                                    "reach 4294967296 bytes",
                 0),
      0u);
  EXPECT_EQ(LoadError("0 1 data a.bin\n", 1, image), "");
}

TEST_F(ManifestFiles, SharedDataIsStoredOnceAndRepeatedTargetsWarn) {
  std::vector<std::string> warnings;
  const auto payload = LoadManifestPayload(
      Manifest("0 1 data a.bin\n0 2 data ./a.bin\n0 1 data a.bin\n"), 1, 500, warnings);
  ASSERT_EQ(payload.records.size(), 3u);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_THAT(warnings[0], testing::HasSubstr("m.txt:3: warning: line 1 patches the same target"));
  // Without --against nothing was checked against a game folder.
  EXPECT_THAT(warnings[1], testing::HasSubstr("m.txt: warning: built without --against"));
  // Three records, one run of 100 bytes.
  // Three records and the metadata record that checks the header.
  EXPECT_EQ(payload.Build(500).size(), 100u + 4 * 32 + 24);
}

}  // namespace
