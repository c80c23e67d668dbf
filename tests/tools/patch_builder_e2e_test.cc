// patch-builder build, list and check, run as a patch author runs them.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

#include "archive/editions.h"
#include "platform/safe_text.h"
#include "testing/json_reader.h"
#include "testing/transcript.h"
#include "tests/support/archive_snapshot.h"
#include "tests/support/file_holder.h"
#include "tests/support/patcher_process.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool_runner.h"
#include "tools/patch-builder/folder_diff.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;
using authoring::Payload;
using testing_support::Json;
using testing_support::JsonReader;
using testing_support::TempDir;
using tools_testing::RunTool;
using ::testing::HasSubstr;

// The document `out` holds; a test failure when it is not well formed.
Json ParseJson(const std::string& out) {
  // A document that does not parse fails the test here but still yields an empty Json, so the
  // caller runs on and its other expectations are reported too.
  std::optional<Json> document = JsonReader(out).Document();
  EXPECT_TRUE(document.has_value()) << "not one JSON document: " << out;
  return document.value_or(Json());
}

// Takes the text of each array item in order. Item kinds are not checked, so use it on arrays
// known to hold strings.
std::vector<std::string> Strings(const Json& array) {
  std::vector<std::string> texts;
  for (const Json& item : array.items) texts.push_back(item.text);
  return texts;
}

// Runs the built tool as a separate program in a fresh folder that already holds a.bin, with 16
// bytes, and m.bin, with motion-sized data. Tests write a manifest, build a patch from it, and
// then read the patch back through list, check or the patch itself. DamagedPatch goes round the
// build command where a test needs a patch that the command would not make.
class PatchBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    authoring::WriteFile(dir_.path() / "a.bin", authoring::PatternBytes(16, 1));
    authoring::WriteFile(dir_.path() / "m.bin", authoring::PatternBytes(0x8400, 2));
  }
  // There is one manifest.txt, rewritten by each call. A test that needs several manifests at once
  // has to write the others itself.
  fs::path Manifest(const std::string& text) {
    const fs::path path = dir_.path() / "manifest.txt";
    authoring::WriteFile(path, Bytes(text.begin(), text.end()));
    return path;
  }
  // The result is returned unchecked, since some callers expect a refusal; a caller that needs the
  // patch must test exitCode first.
  tools_testing::ToolResult Build(const fs::path& manifest, const fs::path& out,
                                  const std::string& edition = "1",
                                  fs::path patcher = testing_support::PatcherUnderTest()) {
    return RunTool("patch-builder", {"build", "--patcher", patcher.string(), "--edition", edition,
                                     "--manifest", manifest.string(), "--output", out.string()});
  }
  // The patcher with `payload` behind it, made by our builder (`checked`)
  // or as another builder would (no checks, no metadata), with the payload
  // byte at `flip` changed when it is not negative.
  fs::path DamagedPatch(Payload payload, bool checked, int64_t flip) {
    // The payload is taken by value, so these changes do not reach the caller's copy and one
    // payload can serve a whole table of cases.
    payload.checked = checked;
    if (!checked) payload.metadata = {};
    // Offsets in the payload count from the start of the finished file, so the length of the
    // patcher in front of it must be known before laying it out.
    Bytes tail = payload.Build(fs::file_size(testing_support::PatcherUnderTest()));
    // flip counts from the start of the payload, not of the file. The XOR inverts one bit, so the
    // byte is certain to change whatever it was.
    if (flip >= 0) tail[static_cast<size_t>(flip)] ^= 0x10;
    const fs::path patch = dir_.path() / "Patch";
    // Every call writes the same "Patch", replacing the one from the previous case.
    authoring::WriteExecutableWithTail(testing_support::PatcherUnderTest(), tail, patch);
    return patch;
  }
  TempDir dir_;
};

TEST_F(PatchBuilderTest, BuildsWhatTheLibraryBuildsAndListsIt) {
  const fs::path out = dir_.path() / "Patch";
  // Records 0 and 2 both use a.bin. The data is 16 + 33792 + 16 = 33824 bytes before sharing and
  // 33808 after, because the second copy of a.bin is not stored. The fourth record is the metadata
  // record that the build adds.
  const auto r = Build(Manifest("0 12 data a.bin\n2 4 motion m.bin\n3 10 data a.bin\n"), out, "4");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(
      r.out, testing::HasSubstr("4 records (2 data, 1 motion, 1 metadata) for edition 4 (edition 4 "
                                "layout), 33808 "
                                "bytes of replacement data (33824 before sharing)"))
      << r.out;
  // The output has to be runnable at once, so the owner's execute bit is part of the result.
  EXPECT_NE(fs::status(out).permissions() & fs::perms::owner_exec, fs::perms::none);

  // Byte for byte the payload that the authoring library lays out.
  Payload payload;
  // The reference gets its records by hand, with edition and order matching the manifest; any
  // difference in layout, checks or trailer then shows as a difference in the file.
  payload.edition = 4;
  payload.records.push_back({0, 12, PATCH_TYPE_DATA, authoring::PatternBytes(16, 1)});
  payload.records.push_back({2, 4, PATCH_TYPE_MOTION, authoring::PatternBytes(0x8400, 2)});
  payload.records.push_back({3, 10, PATCH_TYPE_DATA, authoring::PatternBytes(16, 1)});
  const fs::path reference = testing_support::MakePatch(dir_.path(), payload);
  EXPECT_EQ(authoring::ReadFile(out), authoring::ReadFile(reference));
  // A manifest saved with a byte-order mark builds the same patch.
  const fs::path withMark = dir_.path() / "Patch2";
  ASSERT_EQ(Build(Manifest("\xEF\xBB\xBF"
                           "0 12 data a.bin\n2 4 motion m.bin\n3 10 data a.bin\n"),
                  withMark, "4")
                .exitCode,
            0);
  EXPECT_EQ(authoring::ReadFile(withMark), authoring::ReadFile(reference));

  // The payload starts where the patcher's own bytes end, so this length is the base for each
  // offset in the expected listing.
  const uint64_t image = fs::file_size(testing_support::PatcherUnderTest());
  const auto list = RunTool("patch-builder", {"list", out.string()});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  std::ostringstream expected;
  // The record table follows the shared data, hence image + 33808.
  expected << out.string() << ": " << fs::file_size(out)
           << " bytes, payload behind an executable image of " << image << " bytes\n"
           << "Version 1, edition 4 (edition 4 layout), 4 records, table at " << image + 33808
           << "\n"
           << "Checks: every record matches its check\n"
           << "RECORD  PART   ENTRY  TYPE         OFFSET     LENGTH\n";
  char line[128];
  // The offset depends on the size of the patcher under test, so the row is formatted at run time
  // with the listing's column widths. This record's data is the first in the payload.
  std::snprintf(line, sizeof line, "     0     0      12  data     %10llu         16\n",
                static_cast<unsigned long long>(image));
  expected << line;
  // Starts 16 bytes in, right after the a.bin data.
  std::snprintf(line, sizeof line, "     1     2       4  motion   %10llu      33792\n",
                static_cast<unsigned long long>(image + 16));
  expected << line;
  // The same offset as record 0: both point at the one stored copy of a.bin.
  std::snprintf(line, sizeof line, "     2     3      10  data     %10llu         16\n",
                static_cast<unsigned long long>(image));
  expected << line;
  // The metadata record, with no fields, checks the header.
  std::snprintf(line, sizeof line,
                "     3     0       0  data     %10llu          0  (patch metadata)\n",
                static_cast<unsigned long long>(image + 33808));
  expected << line;
  EXPECT_EQ(list.out, expected.str());
}

// Data that compresses by a sixteenth or more is stored compressed, the
// rest raw; the build and the listing say which and how much.
TEST_F(PatchBuilderTest, StoresCompressedWhatPays) {
  // Repetitive text that is sure to shrink; a.bin, at 16 bytes, is the record that stays raw.
  std::string text;
  while (text.size() < 8000) text += "bone " + std::to_string(text.size() % 977) + " frame\n";
  // The loop stops after passing 8000, so the text is cut to the exact length that the figures
  // below rely on: 8000 + 16 = 8016 bytes decoded.
  text.resize(8000);
  authoring::WriteFile(dir_.path() / "t.txt", Bytes(text.begin(), text.end()));
  const fs::path out = dir_.path() / "Patch";
  const auto r = Build(Manifest("0 12 data t.txt\n0 13 data a.bin\n"), out);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, testing::HasSubstr("(1 record stored compressed, 8016 bytes decoded)"))
      << r.out;

  const auto list = RunTool("patch-builder", {"list", out.string()});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_THAT(list.out, testing::HasSubstr("Checks: every record matches its check\n"));
  // The length column shows the decoded 8000 bytes. The stored size is matched as a number of any
  // value, because it depends on the compressor.
  EXPECT_THAT(list.out,
              testing::ContainsRegex("      8000  \\(stored compressed: [0-9]+ bytes\\)\n"));
  const Json json = ParseJson(RunTool("patch-builder", {"list", "--json", out.string()}).out);
  const Json& records = json["records"];
  // Two records from the manifest and the metadata record.
  ASSERT_EQ(records.items.size(), 3u);
  EXPECT_TRUE(records.items[0]["compressed"].boolean);
  // Asks for less than 2000 bytes, a loose bound that does not tie the test to one compressed
  // size.
  EXPECT_LT(records.items[0]["stored_length"].number, 8000u / 4);
  EXPECT_FALSE(records.items[1]["compressed"].boolean);
  EXPECT_EQ(records.items[1]["stored_length"].number, 16u);
}

TEST_F(PatchBuilderTest, NamesThatAreNotUtf8AreUsedAsGiven) {
  // The rows put bytes that are not UTF-8 in the output name, in the data name and beside a valid
  // name. The last has an escape sequence and a right-to-left override, which are valid UTF-8 but
  // would disturb a terminal.
  struct Case {
    std::string output, data;
  } const cases[] = {
      {"P\xe9", "a.bin"},
      {"Patch", "d\xe9.bin"},
      {"caf\xc3\xa9", "\xff\xfe.bin"},
      {"P\x1b[2J\xe2\x80\xae", "a.bin"},  // shown escaped, never raw
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output + " " + c.data);
    authoring::WriteFile(dir_.path() / c.data, authoring::PatternBytes(16, 1));
    const fs::path out = dir_.path() / c.output;
    const auto r = Build(Manifest("0 12 data " + c.data + "\n"), out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(fs::exists(out));
    Payload payload;
    payload.records.push_back({0, 12, PATCH_TYPE_DATA, authoring::PatternBytes(16, 1)});
    // The reference patch gets a folder of its own, so it cannot collide with the output or add to
    // the names scanned at the end.
    TempDir reference;
    EXPECT_EQ(authoring::ReadFile(out),
              authoring::ReadFile(testing_support::MakePatch(reference.path(), payload)));
    const auto list = RunTool("patch-builder", {"list", out.string()});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    // File access uses the raw bytes, but the listing must show the name as SafeUtf8 renders it.
    EXPECT_EQ(list.out.rfind(SafeUtf8(out.string()) + ": ", 0), 0u) << list.out;
    EXPECT_THAT(r.out + list.out, testing::Not(testing::HasSubstr("\x1b"))) << list.out;
    // Removed so that the next case's existence check cannot be met by an old file.
    fs::remove(out);
  }
  // Nothing was written under another name.
  for (const auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_THAT(e.path().filename().string(), testing::Not(testing::HasSubstr("\xef\xbf\xbd")));
}

// Counts copies of the text, not bytes: 81 copies of the two-byte \xC3\xA9 are 81 characters in
// 162 bytes, which lets a test tell a limit on characters from one on bytes.
std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Goes through bad manifests, patchers and options and asks for the same of all: status 2, a
// message naming the cause, and an output path left as it was.
TEST_F(PatchBuilderTest, RefusesAndWritesNothing) {
  const fs::path good = Manifest("0 12 data a.bin\n");
  const fs::path patch = dir_.path() / "Patch";
  // This finished patch serves as the --patcher of the first case, where its payload is the reason
  // for refusal.
  ASSERT_EQ(Build(good, patch).exitCode, 0);
  const fs::path bad = dir_.path() / "bad.txt";
  // A line with three fields instead of four.
  authoring::WriteFile(bad, Bytes{'0', ' ', '1', ' ', 'd', 'a', 't', 'a', '\n'});
  const fs::path nul = dir_.path() / "nul.txt";
  authoring::WriteFile(
      nul, Bytes{'#', '\n', '0', ' ', '1', ' ', 'd', 'a', 't', 'a', ' ', 'a', '\0', '\n'});

  // Inputs that are FIFOs: opening one for reading would wait for a writer.
  const fs::path fifo = dir_.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path fifoData = dir_.path() / "fifo-data.txt";
  authoring::WriteFile(
      fifoData, Bytes{'0', ' ', '1', ' ', 'd', 'a', 't', 'a', ' ', 'f', 'i', 'f', 'o', '\n'});

  // Deliberately not created here; the first pass below depends on its absence.
  const fs::path out = dir_.path() / "Out";
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::string p = testing_support::PatcherUnderTest().string();
  // The rows leave out "build" and --output, which the loop adds. The lengths are one over the
  // limit, 25 against 24 and 81 against 80. \xC2\x85 is U+0085, a control character that takes two
  // bytes, so a test of single bytes below 0x20 would miss it.
  const Case cases[] = {
      {{"--patcher", patch.string(), "--edition", "1", "--manifest", good.string()},
       "already carries a payload"},
      {{"--patcher", p, "--edition", "1", "--manifest", bad.string()},
       "bad.txt:1: expected PART ENTRY TYPE FILE"},
      {{"--patcher", p, "--edition", "1", "--manifest", nul.string()},
       "nul.txt:2: contains a NUL byte"},
      {{"--patcher", (dir_.path() / "none").string(), "--edition", "1", "--manifest",
        good.string()},
       "cannot open patcher"},
      {{"--patcher", p, "--edition", "one", "--manifest", good.string()},
       "edition \"one\" is not a number"},
      {{"--patcher", p, "--manifest", good.string()}, "build needs --edition"},
      {{"--patcher", fifo.string(), "--edition", "1", "--manifest", good.string()},
       "cannot open patcher"},
      {{"--patcher", p, "--edition", "1", "--manifest", fifo.string()}, "fifo: not a regular file"},
      {{"--patcher", p, "--edition", "1", "--manifest", fifoData.string()},
       "fifo-data.txt:1: cannot read fifo: not a regular file"},
      // Patch metadata beyond its limits.
      {{"--patcher", p, "--edition", "1", "--manifest", good.string(), "--title", ""},
       "--title is empty"},
      {{"--patcher", p, "--edition", "1", "--manifest", good.string(), "--title", "Two\nlines"},
       "--title holds a control character"},
      {{"--patcher", p, "--edition", "1", "--manifest", good.string(), "--author", "Tab\there"},
       "--author holds a control character"},
      {{"--patcher", p, "--edition", "1", "--manifest", good.string(), "--author", "\xC2\x85"},
       "--author holds a control character"},
      {{"--patcher", p, "--edition", "1", "--manifest", good.string(), "--author", "Caf\xe9"},
       "--author is not valid UTF-8"},
      {{"--patcher", p, "--edition", "1", "--manifest", good.string(), "--patch-version",
        std::string(25, '9')},
       "--patch-version has 25 characters, more than the 24 allowed"},
      {{"--patcher", p, "--edition", "1", "--manifest", good.string(), "--title",
        Repeat("\xC3\xA9", 81)},
       "--title has 81 characters, more than the 80 allowed"},
      {{"--patcher", p, "--edition", "1", "--manifest", good.string(), "--title", "A", "--title",
        "B"},
       "--title is given twice"},
  };
  // The first pass shows that a refusal creates no file, the second that it leaves an existing one
  // alone. The order matters, since the file written for the second pass stays.
  for (const bool outputExists : {false, true}) {
    if (outputExists) authoring::WriteFile(out, {7, 7, 7});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.message);
      std::vector<std::string> args{"build"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.insert(args.end(), {"--output", out.string()});
      const auto r = RunTool("patch-builder", args);
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_THAT(r.err, testing::HasSubstr(c.message)) << r.err;
      if (outputExists) {
        EXPECT_EQ(authoring::ReadFile(out), (Bytes{7, 7, 7}));
      } else {
        EXPECT_FALSE(fs::exists(out));
      }
    }
  }
  // The output may not replace the patcher it copies.
  const auto r = Build(good, patch, "1", patch);
  // The file given here is both the patcher and the output, and it carries a payload too; either
  // is reason enough for status 2.
  EXPECT_EQ(r.exitCode, 2);
  // An interrupted write would show as a leftover temporary file with this mark in its name.
  for (const auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_THAT(e.path().filename().string(), testing::Not(testing::HasSubstr(".partial-")));
}

// The title, version and author show in list, in the patch's --help and
// --check and in what --undo says; the run's own lines stay as they are.
TEST_F(PatchBuilderTest, MetadataShowsWhereAPlayerOrAuthorLooks) {
  using testing::HasSubstr;
  using testing::Not;
  // The installation goes into the folder that also holds the patch, because the patch is later
  // run from there.
  Installation::WithCounts(authoring::kReferenceCounts).Write(dir_.path());
  const std::string title = Repeat("\xC3\xA9", 80);  // the most characters a title may have
  // The one form in which build, --help, --check and --undo are all expected to name the patch,
  // kept in one place so they cannot drift apart.
  const std::string shown = "\"" + title + "\" version 1.2-beta by Ann \xC3\x89mile";
  const fs::path patch = dir_.path() / "Patch";
  const std::string p = testing_support::PatcherUnderTest().string();
  const auto build =
      RunTool("patch-builder",
              {"build", "--patcher", p, "--edition", "1", "--manifest",
               Manifest("0 12 data a.bin\n").string(), "--output", patch.string(), "--title", title,
               "--patch-version", "1.2-beta", "--author", "Ann \xC3\x89mile"});
  ASSERT_EQ(build.exitCode, 0) << build.err;
  EXPECT_THAT(build.out, HasSubstr("Patch: " + shown + "\n"));

  const auto list = RunTool("patch-builder", {"list", patch.string()});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_THAT(list.out, HasSubstr("2 records, table at"));
  EXPECT_THAT(list.out,
              HasSubstr("Title: " + title +
                        "\nPatch version: 1.2-beta\n"
                        "Author: Ann \xC3\x89mile\nChecks: every record matches its check\n"));
  EXPECT_THAT(list.out, HasSubstr("  (patch metadata)\n"));

  // Runs the patch itself, through the launcher if the platform needs one. The newline on standard
  // input answers the closing "Press Any Key..." prompt, which would otherwise wait.
  auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = testing_support::PatcherLauncher();
    argv.push_back(fs::absolute(patch).string());
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::RunProgram(argv, dir_.path(), "\n");
  };
  // Help speaks of 1 record where list counts 2, because list includes the metadata record.
  EXPECT_THAT(run({"--help"}).output,
              HasSubstr("Patch: " + shown + "\n\nThis patch holds 1 record for"));
  // The three runs depend on their order: --check needs the folder still unpatched, and --undo
  // needs the real run before it.
  const auto check = run({"--check"});
  EXPECT_EQ(check.exitCode, 0) << check.output;
  // The verdict first, naming the patch by its title and version.
  EXPECT_EQ(check.output.rfind(title + " 1.2-beta can be installed here: 1 change", 0), 0u)
      << check.output;
  EXPECT_THAT(check.output, HasSubstr(" free\nPatch: " + shown + "\nThe patcher would print"));
  const auto patched = run({});
  // Compared whole, so the title appearing anywhere in an ordinary run would fail the test.
  EXPECT_EQ(patched.output, "Processing patch LINKDATA0-12: Done\nSuccess!\nPress Any Key...");
  const auto undone = run({"--undo"});
  EXPECT_EQ(undone.exitCode, 0) << undone.output;
  EXPECT_THAT(undone.output, HasSubstr("Undid " + shown + " (Patch) of "));

  // A patch without metadata says nothing of it.
  const fs::path plain = dir_.path() / "Plain";
  ASSERT_EQ(Build(Manifest("0 12 data a.bin\n"), plain).exitCode, 0);
  const auto plainList = RunTool("patch-builder", {"list", plain.string()});
  EXPECT_THAT(plainList.out, Not(HasSubstr("Title:")));
  // Still two records: the metadata record is written even when it has no fields.
  EXPECT_THAT(plainList.out, HasSubstr("2 records, table at"));
}

// list names a damaged patch the way the patcher refuses it, and a patch
// made by another builder as one without checks.
TEST_F(PatchBuilderTest, ListTellsDamagedAndUncheckedPatches) {
  using testing::HasSubstr;
  Payload payload;
  payload.records.push_back({0, 12, PATCH_TYPE_DATA, authoring::PatternBytes(16, 1)});
  payload.records.push_back({0, 13, PATCH_TYPE_DATA, authoring::PatternBytes(16, 2)});
  payload.metadata.title = "Roads";
  // The flip positions follow the layout. The data runs take bytes 0 to 15 and 16 to 31, so 16 + 3
  // falls in the second record's data. The metadata starts at 32, and 32 + 12 + 4 passes its 12
  // bytes and goes 4 into the table, to the entry index of record 0.
  struct Case {
    const char* name;
    bool checked;
    int64_t flip;  // position in the payload; -1: none
    int exitCode;
    const char* says;
  } const cases[] = {
      {"intact", true, -1, 0, "Checks: every record matches its check\n"},
      {"second record's data", true, 16 + 3, 1,
       "Checks: record 1 is damaged: the patcher would print \"Invalid patch data\" and apply "
       "nothing.\n"},
      {"metadata", true, 32 + 1, 1, "Checks: record 2 is damaged"},
      {"first record's entry index", true, 32 + 12 + 4, 1, "Checks: record 0 is damaged"},
      {"another builder's", false, 16 + 3, 0,
       "Checks: none (the patcher applies the records without testing them)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path patch = DamagedPatch(payload, c.checked, c.flip);
    const auto list = RunTool("patch-builder", {"list", patch.string()});
    // A damaged patch gives status 1, yet the listing is still printed. Missing checks are
    // reported but are no failure: the same flipped byte gives status 0 when there is nothing to
    // test it against.
    EXPECT_EQ(list.exitCode, c.exitCode) << list.out << list.err;
    EXPECT_THAT(list.out, HasSubstr(c.says));
  }
}

// The output must be compared with the inputs as files, not as path texts: the cases reach one
// file through ".", "..", a symbolic link and a hard link.
TEST_F(PatchBuilderTest, RefusesAnOutputThatIsAnInput) {
  fs::create_directory(dir_.path() / "sub");
  const fs::path manifest = Manifest("0 12 data a.bin\n2 4 motion sub/../m.bin\n");
  // A copy, so that a fault here cannot damage the build's own patcher.
  const fs::path patcher = dir_.path() / "patcher";
  fs::copy_file(testing_support::PatcherUnderTest(), patcher);
  fs::create_hard_link(dir_.path() / "m.bin", dir_.path() / "m-link.bin");
  fs::create_symlink(dir_.path() / "a.bin", dir_.path() / "a-link.bin");
  const std::vector<fs::path> inputs{manifest, patcher, dir_.path() / "a.bin",
                                     dir_.path() / "m.bin"};
  // Contents are saved up front and compared after each case, so the first case that harms an
  // input is the one reported.
  std::vector<Bytes> before;
  for (const fs::path& input : inputs) before.push_back(authoring::ReadFile(input));

  const fs::path d = dir_.path();
  struct Case {
    fs::path output;
    std::string message;
  };
  // For a replacement file the message gives the manifest line that uses it and the name as
  // written there, so m.bin is reported as sub/../m.bin.
  const Case cases[] = {
      {manifest, "is the manifest"},
      {d / "." / "manifest.txt", "is the manifest"},
      {patcher, "is the patcher"},
      {d / "sub" / ".." / "patcher", "is the patcher"},
      {d / "a.bin",
       "manifest.txt:1: the output " + (d / "a.bin").string() + " is this record's file a.bin"},
      {d / "sub" / ".." / "a.bin", "manifest.txt:1: the output"},
      {d / "a-link.bin", "manifest.txt:1: the output"},
      {d / "m.bin", "manifest.txt:2: the output " + (d / "m.bin").string() +
                        " is this record's file sub/../m.bin"},
      {d / "m-link.bin", "manifest.txt:2: the output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output.string());
    // Uses the copied patcher throughout, as the cases also name it as the output.
    const auto r = Build(manifest, c.output, "1", patcher);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, testing::HasSubstr(c.message)) << r.err;
    for (size_t i = 0; i < inputs.size(); ++i)
      EXPECT_EQ(authoring::ReadFile(inputs[i]), before[i]) << inputs[i];
  }
  // Equal contents would not reveal a link that had been replaced by a regular file, so the
  // symbolic link and the count of 2 are checked separately.
  EXPECT_TRUE(fs::is_symlink(d / "a-link.bin"));
  EXPECT_EQ(fs::hard_link_count(d / "m.bin"), 2u);
  for (const auto& e : fs::recursive_directory_iterator(d))
    EXPECT_THAT(e.path().filename().string(), testing::Not(testing::HasSubstr(".partial-")));
}

TEST_F(PatchBuilderTest, ListRefusesWhatThePatcherRefuses) {
  // The two refusals differ in status. A file without a payload cannot be listed and gives 2; a
  // payload with a bad record can be listed and gives 1.
  auto r = RunTool("patch-builder", {"list", testing_support::PatcherUnderTest().string()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_THAT(r.err,
              testing::HasSubstr(
                  "carries no payload (the patcher would print \"Can't find patch data\" and exit "
                  "with status 3)"))
      << r.err;

  Payload payload;
  // Part 7 does not exist, as parts run from 0 to 3, so the payload is well formed but its record
  // is invalid.
  payload.records.push_back({7, 0, PATCH_TYPE_DATA, {1, 2}});
  r = RunTool("patch-builder", {"list", testing_support::MakePatch(dir_.path(), payload).string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.out, testing::HasSubstr("\"Invalid patch data\"")) << r.out;
}

// Outcome lines "LINKDATAp-i: outcome" as the patcher prints them.
std::vector<std::string> PatcherOutcomes(const std::string& output) {
  // Brings the patcher's output into the same form as CheckedOutcomes gives, so the two lists can
  // be compared directly.
  std::vector<std::string> lines;
  for (const testing_support::RecordLine& record : testing_support::RecordLines(output)) {
    std::string outcome = record.outcome;
    // Drops the first tab in the outcome, which the text from check does not have.
    if (const size_t tab = outcome.find('\t'); tab != std::string::npos) outcome.erase(tab, 1);
    lines.push_back(record.target + ": " + outcome);
  }
  return lines;
}

// The same lines as check predicts them.
std::vector<std::string> CheckedOutcomes(const std::string& output) {
  // Follows the text line by line and remembers the target from the last "Record ... -> target"
  // line until a "  patcher: " line supplies the outcome. A record without such a line adds
  // nothing to the list.
  std::vector<std::string> lines;
  std::istringstream in(output);
  std::string target;
  for (std::string line; std::getline(in, line);) {
    if (const size_t arrow = line.find(" -> ");
        line.rfind("Record ", 0) == 0 && arrow != std::string::npos)
      target = line.substr(arrow + 4);
    // The prefix "  patcher: " is 11 characters long; what follows is the predicted outcome.
    if (line.rfind("  patcher: ", 0) == 0) lines.push_back(target + ": " + line.substr(11));
  }
  return lines;
}

// The patcher's lines as check shows them from its dry run.
std::string CheckedRunLines(const std::string& output) {
  // Cuts out the text between the two headings. If one is missing, a fixed phrase is returned, so
  // the comparison fails with a readable reason instead of substr throwing.
  const std::string lead = "The patcher would print, writing nothing:\n";
  const size_t from = output.find(lead);
  const size_t to = output.find("What that means:\n");
  if (from == std::string::npos || to == std::string::npos) return "(no lines in check's output)";
  return output.substr(from + lead.size(), to - from - lead.size());
}

// The lines of a real run, without the closing prompt.
std::string RunLines(const std::string& output) {
  // The prompt is removed just at the very end. A run that stopped without it keeps its full
  // output, and the comparison shows that.
  const std::string prompt = "Press Any Key...";
  std::string text = output;
  if (text.size() >= prompt.size() &&
      text.compare(text.size() - prompt.size(), prompt.size(), prompt) == 0)
    text.erase(text.size() - prompt.size());
  return text;
}

// How a run ends: its last line before the prompt, and its exit status.
struct RunEnd {
  std::string line;
  // With the empty line, -1 is what a prediction that could not be found looks like.
  int status = -1;
  // Compares the line and the status together, so one EXPECT_EQ covers both.
  bool operator==(const RunEnd&) const = default;
};
// Lets the test framework print both ends in words when they differ.
std::ostream& operator<<(std::ostream& out, const RunEnd& e) {
  return out << "\"" << e.line << "\", status " << e.status;
}

// Takes the output apart from the back: first the prompt, then one newline, then whatever follows
// the last remaining newline. "...: Done\nSuccess!\nPress Any Key..." gives "Success!".
RunEnd PatcherEnd(const testing_support::ProcessResult& run) {
  const std::string prompt = "Press Any Key...";
  std::string text = run.output;
  if (text.size() >= prompt.size() &&
      text.compare(text.size() - prompt.size(), prompt.size(), prompt) == 0)
    text.erase(text.size() - prompt.size());
  // Without this the text would end in a newline and the last line would come out empty.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return {text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1),
          run.exitCode};
}

// The end as check predicts it: 'The patcher would end with "X" and exit status N.'
RunEnd PredictedEnd(const std::string& output) {
  // Searches from the back, so the closing verdict counts even if the phrase occurs earlier in the
  // output.
  const std::string lead = "The patcher would end with \"";
  const size_t at = output.rfind(lead);
  if (at == std::string::npos) return {};
  const size_t close = output.find("\" and exit status ", at);
  if (close == std::string::npos) return {};
  const size_t from = at + lead.size();
  // stoi stops at the first character that is not a digit, so the full stop after the status does
  // no harm: "3." gives 3.
  return {output.substr(from, close - from),
          std::stoi(output.substr(close + std::string("\" and exit status ").size()))};
}

TEST_F(PatchBuilderTest, CheckPredictsEveryOutcomeOfTheRealRun) {
  // An edition 4 installation, so that every record is translated.
  Installation inst = Installation::WithCounts(kPartEntryCounts[2]);
  // The payload counts entries in the reference layout, while inst.parts is indexed as the edition
  // 4 files are. Thus record (1, 9) reaches parts[1][10], (2, 4) reaches parts[2][300] and (3, 30)
  // reaches parts[3][20].
  const Bytes decoded = authoring::PatternBytes(3000, 3);
  const Bytes motion = EntrySpec::Motion(authoring::PatternBytes(0x8400, 4), 3).stored;
  inst.parts[0][0] = EntrySpec::Compressed(decoded, 0x400);  // a part start
  inst.parts[1][10] = EntrySpec::Compressed(decoded, 0x400);
  inst.parts[2][300] = EntrySpec::Motion(authoring::PatternBytes(0x8400, 5), 4);
  // Entries 301 and 302 start out the same. The payload replaces the first with data that has no
  // motion header and the second with data that keeps it, so the motion records that follow meet
  // different entries.
  inst.parts[2][301] = EntrySpec::Compressed(motion, 0x4000);
  inst.parts[2][302] = EntrySpec::Compressed(motion, 0x4000);
  inst.parts[3][20].offsetOverride = uint64_t{1} << 40;  // an index that lies
  // The last index that part 3 has in edition 4. The payload names it as lastOf3 + 10, its number
  // in the reference layout.
  const uint32_t lastOf3 = kPartEntryCounts[2][3] - 1;
  inst.parts[3][lastOf3] = EntrySpec::Motion(authoring::PatternBytes(0x8400, 6), 3);
  // A compressed entry whose last block does not decode.
  EntrySpec damaged = EntrySpec::Compressed(decoded, 0x400, authoring::BlockPolicy::kAllCompressed);
  // The damage is at the end, so the entry looks like a compressed one and fails only when its
  // last block is decoded.
  damaged.stored.back() ^= 0xFF;
  inst.parts[1][11] = damaged;
  inst.Write(dir_.path());
  // The last motion region runs one byte past the end of the cut part.
  const fs::path part3 = authoring::PartPath(dir_.path(), 3);
  fs::resize_file(part3, fs::file_size(part3) - 1);

  const Bytes region = authoring::PatternBytes(0x8400, 6);
  Payload payload;
  payload.edition = 4;
  // Records are applied in the order added, and some depend on it: the second (1, 9) finds the
  // entry already expanded, and the motion records on (2, 5) and (2, 6) find what the data record
  // before them left.
  auto add = [&](uint32_t part, uint32_t index, uint32_t type, Bytes data) {
    payload.records.push_back({part, index, type, std::move(data)});
  };
  // Of these 17 records the last has no data, which leaves 16 to report. Seven succeed: the first
  // (0, 12), both (1, 9), (2, 4), the data for (2, 5), and both (2, 6). The other nine fail, each
  // for the reason beside it.
  add(0, 12, PATCH_TYPE_DATA, authoring::PatternBytes(16, 7));     // Done
  add(0, 13, PATCH_TYPE_DATA, authoring::PatternBytes(17, 7));     // size differs
  add(0, 0, PATCH_TYPE_DATA, decoded);                             // part start: no expansion
  add(1, 9, PATCH_TYPE_DATA, authoring::PatternBytes(3000, 8));    // expanded, Done
  add(1, 9, PATCH_TYPE_DATA, authoring::PatternBytes(3000, 9));    // already expanded
  add(1, 10, PATCH_TYPE_DATA, authoring::PatternBytes(3000, 14));  // does not decode
  add(2, 4, PATCH_TYPE_MOTION, region);                            // plain motion entry
  add(2, 5, PATCH_TYPE_DATA, authoring::PatternBytes(motion.size(), 10));  // header gone...
  add(2, 5, PATCH_TYPE_MOTION, region);                                    // ...so no region
  add(2, 6, PATCH_TYPE_DATA, motion);                                      // header kept...
  add(2, 6, PATCH_TYPE_MOTION, region);                                    // ...region found
  add(2, 7, PATCH_TYPE_MOTION, region);                                    // not a motion entry
  add(3, 0, PATCH_TYPE_DATA, authoring::PatternBytes(16, 11));             // beyond the part
  add(3, 30, PATCH_TYPE_DATA, authoring::PatternBytes(16, 13));            // 1 TiB past the end
  add(3, lastOf3 + 10, PATCH_TYPE_MOTION, region);                         // region cut short
  add(0, 14, 7, authoring::PatternBytes(16, 12));                          // unknown type
  add(0, 15, PATCH_TYPE_DATA, {});                                         // passed over
  const fs::path exe = testing_support::MakePatch(dir_.path(), payload);

  // Taken once the patch is in the folder, so that just what check does can make a difference.
  const auto before = testing_support::ArchiveSnapshot::Take(dir_.path());
  const auto check = RunTool("patch-builder", {"check", exe.string(), dir_.path().string()});
  // check reports status 1 when some record would fail, although the command itself worked.
  EXPECT_EQ(check.exitCode, 1) << check.err;
  EXPECT_EQ(testing_support::ArchiveSnapshot::Take(dir_.path()), before) << "check writes nothing";
  EXPECT_THAT(check.out, testing::HasSubstr("7 of 16 records with data would be applied."))
      << check.out;
  EXPECT_THAT(check.out, testing::HasSubstr("the first entry of a part is never expanded"));
  EXPECT_THAT(check.out, testing::HasSubstr("entry: expanded by an earlier record, 3000 bytes"));
  EXPECT_THAT(check.out, testing::HasSubstr("motion header: 32 bytes; region of 33792 bytes"));

  const auto json =
      RunTool("patch-builder", {"check", exe.string(), dir_.path().string(), "--json"});
  EXPECT_EQ(json.exitCode, 1) << json.err;

  const auto run = testing_support::RunPatchIn(dir_.path(), exe);
  // Stops here if the patch did not run to its end, as the comparisons below would then mean
  // nothing.
  ASSERT_EQ(run.exitCode, 3) << run.output;
  EXPECT_EQ(CheckedRunLines(check.out), RunLines(run.output));
  const auto predicted = CheckedOutcomes(check.out);
  // Sixteen, not 17: the record without data gets no outcome.
  EXPECT_EQ(predicted.size(), 16u);
  EXPECT_EQ(predicted, PatcherOutcomes(run.output)) << check.out << "\n" << run.output;
  EXPECT_EQ(PredictedEnd(check.out), PatcherEnd(run)) << check.out;
  // The prediction and the run could agree and both be wrong, so the end is also fixed by hand: 16
  // records with data less the 7 applied.
  EXPECT_EQ(PatcherEnd(run), (RunEnd{"Failed: 9 of 16 patches were not applied", 3}));

  // --json (run before the real run changed the folder) says the same,
  // record by record.
  const Json doc = ParseJson(json.out);
  std::string lines;
  // The array holds the lines without their newlines, which are put back to compare with the run's
  // text.
  for (const std::string& line : Strings(doc["lines"])) lines += line + "\n";
  EXPECT_EQ(lines, RunLines(run.output));
  EXPECT_EQ((RunEnd{doc["last_line"].text, static_cast<int>(doc["exit_status"].number)}),
            PatcherEnd(run));
  EXPECT_EQ(doc["records_with_data"].number, 16u);
  EXPECT_EQ(doc["records_applied"].number, 7u);
  EXPECT_FALSE(doc["patch_data_damaged"].boolean);
  // One row per record, in payload order. The integer fields have three states because the JSON
  // value may be true, false or null.
  struct Expected {
    const char* entry;
    bool applied;
    int sizesEqual;   // -1: sizes not compared (null)
    int regionFound;  // -1: not a motion record on a readable entry (null)
  };
  // Row 13 has equal sizes and still fails, since its entry lies past the end of the part. Row 8
  // finds no motion region because the data record before it overwrote the header, while row 10
  // finds one because its header was kept. Row 15 has an unknown type, so its entry is not
  // examined at all.
  const Expected expected[] = {
      {"uncompressed", true, 1, -1},      {"uncompressed", false, 0, -1},
      {"not_expanded", false, -1, -1},    {"expanded", true, 1, -1},
      {"expanded_earlier", true, 1, -1},  {"not_expanded", false, -1, -1},
      {"uncompressed", true, 1, 1},       {"expanded", true, 1, -1},
      {"expanded_earlier", false, -1, 0}, {"expanded", true, 1, -1},
      {"expanded_earlier", true, 1, 1},   {"uncompressed", false, -1, 0},
      {"out_of_range", false, 0, -1},     {"uncompressed", false, 1, -1},
      {"uncompressed", false, -1, 0},     {"not_examined", false, -1, -1},
  };
  const std::vector<Json>& records = doc["records"].items;
  ASSERT_EQ(records.size(), std::size(expected));
  // Turns a JSON value into the numbers used in the table: null is -1, true 1 and false 0.
  auto tri = [](const Json& v) { return v.kind == Json::kNull ? -1 : v.boolean ? 1 : 0; };
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const Json& r = records[i];
    // The size of predicted was checked with EXPECT, which does not stop the test, so at() is used
    // to throw rather than read past the end.
    EXPECT_EQ(r["target"].text + ": " + r["outcome"].text, predicted.at(i));
    EXPECT_EQ(r["entry"].text, expected[i].entry);
    EXPECT_EQ(r["applied"].boolean, expected[i].applied);
    EXPECT_EQ(tri(r["sizes_equal"]), expected[i].sizesEqual);
    EXPECT_EQ(tri(r["motion_region_found"]), expected[i].regionFound);
  }
  // Record 6 meets the entry made with Motion(..., 4) and record 10 the data made with Motion(...,
  // 3). Their headers differ in size, 32 and 16 bytes, so a fixed figure would fail one of the
  // two.
  EXPECT_EQ(records[6]["motion_header_size"].number, 32u);
  EXPECT_EQ(records[10]["motion_header_size"].number, 16u);
  EXPECT_EQ(records[13]["runs_past_part"].kind, Json::kBool);
  EXPECT_TRUE(records[13]["runs_past_part"].boolean);
  // A type without a name is given as "unknown", with the number beside it so that nothing is
  // lost.
  EXPECT_EQ(records[15]["type"].text, "unknown");
  EXPECT_EQ(records[15]["type_number"].number, 7u);
}

// --json: one document on standard output with the same exit status, and
// nothing on standard output when the command fails.
TEST_F(PatchBuilderTest, JsonDocuments) {
  Installation::WithCounts(authoring::kReferenceCounts).Write(dir_.path());
  Payload payload;
  payload.records.push_back({0, 12, PATCH_TYPE_DATA, authoring::PatternBytes(16, 1)});
  // The quotes in the title have to be escaped in the JSON and come back unchanged when it is
  // read.
  payload.metadata.title = "Roads \"2\"";
  payload.metadata.author = "Ann";
  const uint64_t image = fs::file_size(testing_support::PatcherUnderTest());
  // These lists are compared whole with the keys found, so adding, dropping, renaming or moving a
  // key fails the test. Change them together with the tool's output.
  const std::vector<std::string> listKeys{
      "file",           "file_length",   "image_length", "version",  "edition",
      "layout",         "record_count",  "table_offset", "metadata", "checks",
      "damaged_record", "records_valid", "records"};
  const std::vector<std::string> recordKeys{
      "number",      "part",     "entry_index", "type",  "type_number",   "data_offset",
      "data_length", "metadata", "compressed",  "delta", "stored_length", "resize"};
  const std::vector<std::string> checkKeys{"patch",
                                           "lines",
                                           "records",
                                           "records_with_data",
                                           "records_applied",
                                           "last_line",
                                           "exit_status",
                                           "patch_data_damaged",
                                           "peak_memory_bytes"};
  // One row drives both commands on the same patch: listStatus and checks belong to list, lines
  // and runStatus to check.
  struct Case {
    const char* name;
    bool checked;
    int64_t flip;  // position in the payload; -1: none
    int listStatus;
    const char* checks;              // list's "checks"
    std::vector<std::string> lines;  // check's "lines"
    int runStatus;                   // check's "exit_status"
  };
  // The last two rows flip the same data byte. With checks the whole patch is refused; without
  // them the changed byte goes unnoticed and the run is predicted to succeed.
  const Case cases[] = {
      {"intact", true, -1, 0, "checked", {"Processing patch LINKDATA0-12: Done", "Success!"}, 0},
      {"damaged data", true, 3, 1, "damaged", {"Invalid patch data"}, 3},
      {"another builder's",
       false,
       3,
       0,
       "unchecked",
       {"Processing patch LINKDATA0-12: Done", "Success!"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path patch = DamagedPatch(payload, c.checked, c.flip);

    const auto list = RunTool("patch-builder", {"list", "--json", patch.string()});
    EXPECT_EQ(list.exitCode, c.listStatus) << list.err;
    const Json l = ParseJson(list.out);
    EXPECT_EQ(l.Keys(), listKeys);
    EXPECT_EQ(l["checks"].text, c.checks);
    // A record number appears when there is damage and a check to find it; otherwise the value is
    // null.
    EXPECT_EQ(l["damaged_record"].kind, c.flip >= 0 && c.checked ? Json::kNumber : Json::kNull);
    // Without checks the metadata record is missing too, which leaves the single data record.
    EXPECT_EQ(l["record_count"].number, c.checked ? 2u : 1u);
    EXPECT_EQ(l["file_length"].number, fs::file_size(patch));
    EXPECT_EQ(l["image_length"].number, image);
    ASSERT_EQ(l["records"].items.size(), c.checked ? 2u : 1u);
    EXPECT_EQ(l["records"].items[0].Keys(), recordKeys);
    EXPECT_EQ(l["records"].items[0]["entry_index"].number, 12u);
    EXPECT_FALSE(l["records"].items[0]["metadata"].boolean);
    if (c.checked) {
      EXPECT_TRUE(l["records"].items[1]["metadata"].boolean);
    }
    // list gives the metadata for an intact patch with checks. No version was set, so that field
    // is null instead of being left out.
    if (c.listStatus == 0 && c.checked) {
      EXPECT_EQ(l["metadata"]["title"].text, "Roads \"2\"");
      EXPECT_EQ(l["metadata"]["version"].kind, Json::kNull);
    } else {
      EXPECT_EQ(l["metadata"].kind, Json::kNull);
    }

    const auto before = testing_support::ArchiveSnapshot::Take(dir_.path());
    const auto check =
        RunTool("patch-builder", {"check", patch.string(), dir_.path().string(), "--json"});
    // The tool's own status is 0 or 1; the status the patcher would end with, such as 3, is in the
    // document.
    EXPECT_EQ(check.exitCode, c.runStatus == 0 ? 0 : 1) << check.err;
    // One installation serves all cases, which works because check leaves it unchanged.
    EXPECT_EQ(testing_support::ArchiveSnapshot::Take(dir_.path()), before);
    const Json k = ParseJson(check.out);
    EXPECT_EQ(k.Keys(), checkKeys);
    EXPECT_EQ(Strings(k["lines"]), c.lines);
    EXPECT_EQ(k["last_line"].text, c.lines.back());
    EXPECT_EQ(k["exit_status"].number, static_cast<uint64_t>(c.runStatus));
    EXPECT_EQ(k["patch_data_damaged"].boolean, c.runStatus == 3);
    EXPECT_EQ(k["patch"]["edition"].number, 1u);
    // Damaged patch data stops the run before any record, so there are no records to describe.
    EXPECT_EQ(k["records"].items.size(), c.runStatus == 3 ? 0u : 1u);
    // The metadata shows as long as its own check holds, as in the text.
    EXPECT_EQ(k["patch"]["metadata"].kind, c.checked ? Json::kObject : Json::kNull);
  }

  // Errors go to standard error only.
  const std::string game = dir_.path().string();
  const std::string none = (dir_.path() / "none").string();
  // The rows that name "Patch" use the file the loop's last case left behind. The final row gives
  // --json twice, which is refused like a missing file.
  const std::vector<std::vector<std::string>> failures{
      {"list", none, "--json"},
      {"list", game, "--json"},  // a folder, not a patch
      {"check", none, game, "--json"},
      {"check", (dir_.path() / "Patch").string(), none, "--json"},
      {"list", (dir_.path() / "Patch").string(), "--json", "--json"},
  };
  for (const auto& args : failures) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const auto r = RunTool("patch-builder", args);
    EXPECT_EQ(r.exitCode, 2);
    // A program reading the output must not find half a document, so even a partly written one
    // would fail here.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
}

// Files the patcher cannot open for writing: check opens them as the
// patcher does and predicts the same lines and the same end. Both run
// with file permissions holding for them, as for a player.
TEST_F(PatchBuilderTest, CheckPredictsTheRunWhereFilesCannotBeWritten) {
  Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
  const Bytes decoded = authoring::PatternBytes(3000, 3);
  const Bytes motion = EntrySpec::Motion(authoring::PatternBytes(0x8400, 4), 3).stored;
  // The entries behind the second and third records are stored compressed, so those records have
  // to expand them and update the index. That is what makes a read-only index matter.
  inst.parts[1][10] = EntrySpec::Compressed(decoded, 0x400);
  inst.parts[2][5] = EntrySpec::Compressed(motion, 0x4000);
  Payload payload;
  payload.records = {{0, 12, PATCH_TYPE_DATA, authoring::PatternBytes(16, 7)},
                     {1, 10, PATCH_TYPE_DATA, authoring::PatternBytes(3000, 8)},
                     {2, 5, PATCH_TYPE_MOTION, authoring::PatternBytes(0x8400, 9)}};
  // The obstructions must act on the patcher process itself, so the test is left out where a
  // launcher stands between.
  if (!testing_support::PatcherLauncher().empty()) GTEST_SKIP() << "needs a native patcher";
  const fs::path exe = testing_support::MakePatch(dir_.path(), payload);
  // The command prefix that takes away a superuser's right to ignore file permissions. Without it
  // a test run as root could write to the read-only files, and nothing would be in the way.
  const std::vector<std::string> asPlayer = testing_support::WithoutSuperuserFileRights();

  struct Case {
    std::string name;
    // Puts the obstruction in place and returns a guard. Releasing the guard removes whatever must
    // not outlast the case; a null guard means there is nothing to undo.
    std::function<std::shared_ptr<void>(const fs::path& game)> obstruct;  // undone on release
    std::vector<std::string> outcomes;  // the patcher's record lines, tab removed
    RunEnd end;
  };
  // Returns no guard, because the file belongs to a folder made for this one case.
  auto readOnly = [](fs::path file) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    return std::shared_ptr<void>();
  };
  // The guard owns the holder, so the file stays held until the guard is released.
  auto held = [](fs::path file) {
    return std::shared_ptr<void>(testing_support::FileHolder::HoldInProcess(file));
  };
  // The obstructed rows expect no outcome lines, since the patcher stops before its first record.
  // The index gives two different messages: read-only it is named itself, but held by another
  // program it shows as a failure to open LINKDATA0.BIN.
  const std::vector<Case> cases = {
      {"nothing in the way",
       [](const fs::path&) { return std::shared_ptr<void>(); },
       {"LINKDATA0-12: Done", "LINKDATA1-10: Done", "LINKDATA2-5: Done"},
       {"Success!", 0}},
      // Two records expand: the index must be writable before anything is.
      {"read-only index",
       [&](const fs::path& g) { return readOnly(authoring::IndexPath(g)); },
       {},
       {"Can't open LINKDATA.idx", 3}},
      {"read-only part",
       [&](const fs::path& g) { return readOnly(authoring::PartPath(g, 1)); },
       {},
       {"Can't open LINKDATA1.BIN", 3}},
      {"part held by another program",
       [&](const fs::path& g) { return held(authoring::PartPath(g, 2)); },
       {},
       {"Can't open LINKDATA2.BIN", 3}},
      {"index held by another program",
       [&](const fs::path& g) { return held(authoring::IndexPath(g)); },
       {},
       {"Can't open LINKDATA0.BIN", 3}},
      {"game folder not writable: no undo journal can be created",
       [](const fs::path& g) {
         // Reading and entering stay allowed for everyone. Existing files can therefore be opened
         // as usual, and just the creation of a new one in the folder fails.
         const fs::perms rx = fs::perms::owner_read | fs::perms::owner_exec |
                              fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
         fs::permissions(g, rx);
         // A shared_ptr calls its deleter even when the pointer it holds is null, so this works as
         // a plain scope guard. It gives the owner write permission back, without which the
         // temporary folder could not be emptied.
         return std::shared_ptr<void>(static_cast<void*>(nullptr), [g](void*) {
           fs::permissions(g, fs::perms::owner_write, fs::perm_options::add);
         });
       },
       {},
       {"Can't open LINKDATA.undo", 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new installation for each case, since the real run may change it and some obstructions
    // leave permissions altered.
    TempDir game;
    inst.Write(game.path());
    const auto before = testing_support::ArchiveSnapshot::Take(game.path());
    // Declared outside the block, because the results are examined after the obstruction has been
    // released.
    testing_support::ProcessResult check, run;
    {
      // Both programs run within this scope, check first, so they meet the same obstruction and
      // the prediction is made on files the patch has not touched.
      const std::shared_ptr<void> obstruction = c.obstruct(game.path());
      std::vector<std::string> argv = asPlayer;
      // Built by hand instead of through RunTool, so that the prefix which drops the rights comes
      // before the tool.
      argv.insert(argv.end(), {tools_testing::ToolPath("patch-builder").string(), "check",
                               exe.string(), game.path().string()});
      check = testing_support::RunProgram(argv, game.path());
      EXPECT_EQ(testing_support::ArchiveSnapshot::Take(game.path()), before)
          << "check writes nothing";
      EXPECT_FALSE(fs::exists(game.path() / "LINKDATA.undo")) << "check creates no journal";
      argv = asPlayer;
      argv.push_back(exe.string());
      run = testing_support::RunProgram(argv, game.path(), "\n");
    }
    // The prediction and the run are each compared with the table as well as with each other, so a
    // shared error would still be seen.
    EXPECT_EQ(PatcherOutcomes(run.output), c.outcomes) << run.output;
    EXPECT_EQ(CheckedRunLines(check.output), RunLines(run.output));
    EXPECT_EQ(CheckedOutcomes(check.output), c.outcomes) << check.output;
    EXPECT_EQ(PatcherEnd(run), c.end) << run.output;
    EXPECT_EQ(PredictedEnd(check.output), c.end) << check.output;
    EXPECT_EQ(check.exitCode, c.end.status == 0 ? 0 : 1);
  }
}

// Covers what ends a run before the first record: a folder with another edition's layout, a
// missing part, and a FIFO in place of a file. A FIFO must be refused without waiting for a
// writer.
TEST_F(PatchBuilderTest, CheckStopsWhereThePatcherStops) {
  struct Case {
    uint32_t edition;
    // The file to remove, or null to leave the installation whole. It must be set when fifo is
    // true, as the FIFO takes its name.
    const char* missingPart;
    bool fifo;  // the file is there, but as a FIFO
    const char* message;
  };
  // The first row applies an edition 2 patch to the reference layout. Part 1 has 14691 entries
  // there against 14690 in edition 2, so that part is called invalid.
  const Case cases[] = {
      {2, nullptr, false, "writing nothing:\nInvalid LINKDATA1.BIN\nWhat that means:\nNo record"},
      {1, "LINKDATA2.BIN", false, "writing nothing:\nCan't open LINKDATA2.BIN\nWhat that means:"},
      {1, "LINKDATA2.BIN", true, "writing nothing:\nCan't open LINKDATA2.BIN\nWhat that means:"},
      {1, "LINKDATA.idx", true, "writing nothing:\nCan't open LINKDATA0.BIN\nWhat that means:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir game;
    Installation::WithCounts(authoring::kReferenceCounts).Write(game.path());
    // The regular file has to go first, since mkfifo fails on a name that exists.
    if (c.missingPart != nullptr) fs::remove(game.path() / c.missingPart);
    if (c.fifo) {
      ASSERT_EQ(mkfifo((game.path() / c.missingPart).c_str(), 0600), 0);
    }
    Payload payload;
    payload.edition = c.edition;
    payload.records.push_back({0, 1, PATCH_TYPE_DATA, authoring::PatternBytes(16, 1)});
    const fs::path exe = testing_support::MakePatch(dir_.path(), payload);
    const auto r = RunTool("patch-builder", {"check", exe.string(), game.path().string()});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr(c.message)) << r.out;
    // Runs on the same folder after check, which is possible because check has changed nothing.
    const auto run = testing_support::RunPatchIn(game.path(), exe);
    // "Processing" starts the line of each record, so its absence shows that no record was
    // reached.
    EXPECT_THAT(run.output, testing::Not(testing::HasSubstr("Processing"))) << run.output;
    EXPECT_EQ(CheckedRunLines(r.out), RunLines(run.output));
    EXPECT_EQ(PredictedEnd(r.out), PatcherEnd(run)) << r.out;
  }
}

// Serves the build that compares two game folders instead of reading a manifest. Build passes the
// options through as given, so a test can leave out --from, --to or --edition, and adds the
// patcher and the output itself.
class FolderBuildTest : public ::testing::Test {
 protected:
  tools_testing::ToolResult Build(std::vector<std::string> options, const fs::path& out) {
    std::vector<std::string> args{"build", "--patcher",
                                  testing_support::PatcherUnderTest().string()};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--output", out.string()});
    return RunTool("patch-builder", args);
  }
  TempDir dir_;
};

// For every edition layout, without --edition: the records count entries
// in the reference layout, and check finds every one applied.
TEST_F(FolderBuildTest, BuildsForTheLayoutOfTheFolders) {
  // The second row has the layout of the first but names edition 3, which shares it, to show that
  // an explicit edition is kept when it fits the folders.
  struct Case {
    int layout;                        // row of kPartEntryCounts
    std::vector<std::string> edition;  // the --edition option, if any
    std::string listed;                // the edition line of list
  };
  const Case cases[] = {
      {0, {}, "edition 1 (reference layout)"},
      {0, {"--edition", "3"}, "edition 3 (reference layout)"},
      {1, {}, "edition 2 (edition 2 layout)"},
      {2, {}, "edition 4 (edition 4 layout)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    TempDir work;
    const uint32_t* counts = kPartEntryCounts[c.layout];
    Installation inst = Installation::WithCounts(kPartEntryCounts[c.layout]);
    const uint32_t last = counts[3] - 1;
    // The last entry of part 3 is changed as well as one in part 2, so a build that counted
    // entries in the wrong layout would aim at the wrong ones, or past the end.
    inst.parts[3][last] = EntrySpec::Motion(authoring::PatternBytes(0x8400, 1), 3);
    for (const char* d : {"from", "to"}) fs::create_directories(work.path() / d);
    // The same object is written twice: as it stands for "from", then with two entries changed for
    // "to".
    inst.Write(work.path() / "from");
    inst.parts[2][0] = EntrySpec::Uncompressed(authoring::PatternBytes(16, 2));
    inst.parts[3][last] = EntrySpec::Motion(authoring::PatternBytes(0x8400, 3), 3);
    inst.Write(work.path() / "to");
    const fs::path out = work.path() / "Patch";
    // Records of their own, so that the table shows each.
    std::vector<std::string> options{"--from", (work.path() / "from").string(), "--to",
                                     (work.path() / "to").string(), "--no-delta-groups"};
    options.insert(options.end(), c.edition.begin(), c.edition.end());
    auto r = Build(options, out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The total is the same for every layout, as the entries are divided differently among the
    // parts: 541 + 14691 + 443 + 25039 and 540 + 14396 + 749 + 25029 both make 40714.
    EXPECT_THAT(r.out, HasSubstr("Compared 40714 entries: 2 changed.\n"));
    r = RunTool("patch-builder", {"list", out.string()});
    // Two records, the base checks that a two-folder build always carries,
    // and the metadata record.
    EXPECT_THAT(r.out, HasSubstr("Version 1, " + c.listed + ", 4 records"));
    EXPECT_THAT(r.out, HasSubstr("Base checks: 2 records know the data they replace\n"));
    // Checked against "from", the folder in the state that the patch is meant for.
    r = RunTool("patch-builder", {"check", out.string(), (work.path() / "from").string()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("2 of 2 records with data would be applied."));
  }
}

// The cases change a copy of one prepared installation, or give options that do not go together.
// Each must end with status 2, leave "from" as it was and put nothing at the output path.
TEST_F(FolderBuildTest, RefusesAndWritesNothing) {
  const fs::path from = dir_.path() / "from";
  Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
  // A compressed entry at the start of a part and one further in: the first may not be changed at
  // all, the second just has to decode.
  inst.parts[1][0] = EntrySpec::Compressed(authoring::PatternBytes(3000, 1), 0x400);
  inst.parts[1][5] = EntrySpec::Compressed(authoring::PatternBytes(3000, 2), 0x400);
  // Part 2's entry 1 is named inside its entry 0.
  inst.parts[2][0] = EntrySpec::Uncompressed(authoring::PatternBytes(64, 3));
  // Entry 0 of part 2 is 64 bytes long, so offset 16 lies inside it and the two entries share
  // stored bytes.
  inst.parts[2][1].offsetOverride = 16;
  fs::create_directories(from);
  inst.Write(from);
  const fs::path manifest = dir_.path() / "m.txt";
  // Used just by the case that gives both a manifest and folders. It names a file that does not
  // exist, which does not matter, as the options are refused first.
  authoring::WriteFile(manifest, Bytes{'0', ' ', '1', ' ', 'd', 'a', 't', 'a', ' ', 'm', '\n'});

  struct Case {
    const char* name;
    // Left empty where the options do not use "TO"; the loop then makes no second installation.
    std::function<void(Installation&)> change;  // makes "to" from a copy of "from"
    std::vector<std::string> options;           // "TO" stands for the folder made
    std::string message;
  };
  const std::string f = from.string();
  const std::string none = (dir_.path() / "none").string();
  // The first row changes three entries but expects two problems, both in one message: growing
  // entry 7 from 16 to 17 bytes is allowed, since it is not the start of a part. The row with
  // edition 4 changes one byte, so that the edition is the one thing wrong with it.
  const std::vector<Case> cases = {
      {"a part start's length changed, an entry emptied",
       [](Installation& i) {
         i.parts[0][0] = EntrySpec::Uncompressed(authoring::PatternBytes(17, 3));
         i.parts[0][7] = EntrySpec::Uncompressed(authoring::PatternBytes(17, 3));  // resized
         i.parts[3][9] = EntrySpec::Uncompressed({});
       },
       {"--from", f, "--to", "TO"},
       "error: 2 changed entries cannot be made into records; no patch written:\n"
       "patch-builder: error: LINKDATA0.BIN entry 0 decoded length changed from 16 to 17 bytes, "
       "which moves an entry, and the patcher never moves the first entry of a part\n"
       "patch-builder: error: LINKDATA3.BIN entry 9 is empty in the modified folder; a record "
       "cannot make an entry empty"},
      {"layouts differ",
       [](Installation& i) { i = Installation::WithCounts(kPartEntryCounts[1]); },
       {"--from", f, "--to", "TO"},
       "LINKDATA1.BIN has 14691 entries in " + f + " and 14690 in "},
      {"a changed entry does not decode",
       [](Installation& i) {
         i.parts[1][5] = EntrySpec::Compressed(authoring::PatternBytes(3000, 4), 0x400,
                                               authoring::BlockPolicy::kAllCompressed);
         i.parts[1][5].stored.back() ^= 0xFF;
       },
       {"--from", f, "--to", "TO"},
       "LINKDATA1.BIN entry 5 does not decode in the modified folder"},
      {"a compressed part start changed",
       [](Installation& i) {
         i.parts[1][0] = EntrySpec::Compressed(authoring::PatternBytes(3000, 5), 0x400);
       },
       {"--from", f, "--to", "TO"},
       "LINKDATA1.BIN entry 0 is stored compressed at the start of its part, where the patcher "
       "cannot expand it"},
      {"a part start on shared bytes changed",
       [](Installation& i) {
         i.parts[2][0] = EntrySpec::Uncompressed(authoring::PatternBytes(64, 5));
       },
       {"--from", f, "--to", "TO"},
       "LINKDATA2.BIN entry 0 starts its part on stored bytes another entry shares, where the "
       "patcher cannot move it to a copy of its own"},
      {"nothing changed",
       [](Installation&) {},
       {"--from", f, "--to", "TO"},
       "all 40714 entries read the same in " + f + " and "},
      {"an edition of another layout",
       [](Installation& i) { i.parts[0][1].stored[0] ^= 1; },
       {"--from", f, "--to", "TO", "--edition", "4"},
       "edition 4 selects the edition 4 layout (entry counts 540 14396 749 25029), but " + f +
           " has entry counts 541 14691 443 25039"},
      {"a missing folder", {}, {"--from", none, "--to", f}, none + " is not a folder"},
      {"a folder without an installation",
       {},
       {"--from", f, "--to", dir_.path().string()},
       "cannot open " + (dir_.path() / "LINKDATA0.BIN").string()},
      {"a manifest as well",
       {},
       {"--from", f, "--to", f, "--manifest", manifest.string()},
       "build takes either --manifest or --from and --to, not both"},
      {"no --to", {}, {"--from", f}, "build --from needs --to"},
      {"no --from", {}, {"--to", f}, "build --to needs --from"},
  };
  const fs::path out = dir_.path() / "Out";
  // As in the manifest test, the first pass must leave no file and the second must keep the
  // existing one.
  for (const bool outputExists : {false, true}) {
    if (outputExists) authoring::WriteFile(out, {7, 7, 7});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TempDir to;
      if (c.change) {
        // Changes are made to a copy, so one case does not affect the next.
        Installation changed = inst;
        c.change(changed);
        changed.Write(to.path());
      }
      std::vector<std::string> options = c.options;
      // The folder's name is not known until the case runs, so the placeholder is replaced here.
      for (std::string& o : options)
        if (o == "TO") o = to.path().string();
      // Taken anew for each case, so damage to the original folder is reported with the case that
      // did it.
      const auto before = testing_support::ArchiveSnapshot::Take(from);
      const auto r = Build(options, out);
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_THAT(r.err, HasSubstr(c.message));
      EXPECT_EQ(testing_support::ArchiveSnapshot::Take(from), before);
      if (outputExists) {
        EXPECT_EQ(authoring::ReadFile(out), (Bytes{7, 7, 7}));
      } else {
        EXPECT_FALSE(fs::exists(out));
      }
      // The streamed output's temporary file is gone as well.
      for (const auto& e : fs::directory_iterator(dir_.path()))
        EXPECT_EQ(e.path().filename().string().find(".partial-"), std::string::npos) << e.path();
    }
  }
}

// The two-folder build writes each record's data as it finds it; the file
// must be the one the whole payload built in memory makes: shared runs,
// deltas and raw data, a motion record, base checks and metadata.
TEST_F(FolderBuildTest, StreamsWhatTheInMemoryBuildWrites) {
  const size_t length = 6000;
  Bytes text;
  // The words repeat after 97 numbers, which makes the text compress well. The loop runs past the
  // wanted length and the text is then cut to it.
  for (size_t k = 0; text.size() < length; ++k) {
    const std::string word = "frame " + std::to_string(k % 97) + " bone ";
    text.insert(text.end(), word.begin(), word.end());
  }
  text.resize(length);
  const Bytes noise = authoring::PatternBytes(length, 11);
  Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
  const uint32_t last = authoring::kReferenceCounts[3] - 1;
  // Part and entry of the five plain entries that will change; the motion entry at the end of part
  // 3 is the sixth.
  const std::pair<unsigned, uint32_t> changed[] = {{0, 5}, {1, 7}, {2, 9}, {2, 10}, {3, 4}};
  // Seeds 20 to 24 give every entry different original data of the same length, so entries that
  // later share their new data still differ in what they replace.
  for (size_t k = 0; k < std::size(changed); ++k)
    inst.parts[changed[k].first][changed[k].second] =
        EntrySpec::Uncompressed(authoring::PatternBytes(length, 20 + static_cast<uint32_t>(k)));
  inst.parts[3][last] = EntrySpec::Motion(authoring::PatternBytes(0x8400, 1), 3);
  const fs::path from = dir_.path() / "from", to = dir_.path() / "to";
  for (const fs::path& d : {from, to}) fs::create_directories(d);
  inst.Write(from);
  // Shared compressed data, shared raw data, one raw run of its own.
  inst.parts[0][5] = inst.parts[1][7] = EntrySpec::Uncompressed(text);
  inst.parts[2][9] = inst.parts[2][10] = EntrySpec::Uncompressed(noise);
  inst.parts[3][4] = EntrySpec::Uncompressed(authoring::PatternBytes(length, 12));
  inst.parts[3][last] = EntrySpec::Motion(authoring::PatternBytes(0x8400, 2), 3);
  inst.Write(to);

  // Records of their own, and the default with delta groups.
  for (const bool groups : {false, true}) {
    SCOPED_TRACE(groups ? "delta groups" : "records of their own");
    const fs::path out = dir_.path() / "Patch";
    // Without an extra option the build uses delta groups, so just the other variant adds one.
    std::vector<std::string> options{"--from",    from.string(), "--to",
                                     to.string(), "--title",     "Streamed"};
    if (!groups) options.push_back("--no-delta-groups");
    const auto r = Build(options, out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Five plain entries and the motion entry.
    EXPECT_THAT(r.out, HasSubstr("Compared 40714 entries: 6 changed.\n"));
    if (!groups) {
      EXPECT_THAT(r.out, HasSubstr("2 records stored as the change from their base"));
      EXPECT_THAT(r.out, HasSubstr("before sharing"));
    } else {
      EXPECT_THAT(r.out, HasSubstr(" delta group of "));
    }

    // From here the expected file is made in memory through the library: the patcher's bytes
    // first, then the payload found by comparing the same two folders.
    GameFolder original(from), modified(to);
    Bytes expected = authoring::ReadFile(testing_support::PatcherUnderTest());
    FolderPayload found = PayloadFromFolders(original, modified, 1, expected.size());
    // The title and the grouping come from the command line in the real build, so they have to be
    // set by hand here, before Build lays out the payload.
    found.payload.metadata.title = "Streamed";
    found.payload.deltaGroups = groups;
    // At this point expected holds just the patcher, so its size is the image length. The tail
    // must be built before it is appended.
    const Bytes tail = found.payload.Build(expected.size());
    expected.insert(expected.end(), tail.begin(), tail.end());
    // Compares inside EXPECT_TRUE, because EXPECT_EQ would try to print both files on a mismatch.
    EXPECT_TRUE(authoring::ReadFile(out) == expected) << "the streamed patch differs";
  }
}

// The output is refused when it is one of the files the build reads, in either folder and also
// when reached through "..". The message must say that writing there would destroy the file.
TEST_F(FolderBuildTest, RefusesAnOutputThatIsAnArchiveFile) {
  Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
  for (const char* d : {"from", "to"}) fs::create_directories(dir_.path() / d);
  inst.Write(dir_.path() / "from");
  inst.parts[0][3] = EntrySpec::Uncompressed(authoring::PatternBytes(16, 9));
  inst.Write(dir_.path() / "to");
  // The undo journal counts though there is none: the patch would become it.
  for (const char* file :
       {"from/LINKDATA.idx", "to/LINKDATA2.BIN", "to/../from/LINKDATA0.BIN", "to/LINKDATA.undo"}) {
    SCOPED_TRACE(file);
    const fs::path out = dir_.path() / file;
    // Tells the undo journal, which does not exist and must not be created, from the archive
    // files, whose contents must stay the same.
    const bool existed = fs::exists(out);
    const Bytes before = existed ? authoring::ReadFile(out) : Bytes{};
    const auto r = Build(
        {"--from", (dir_.path() / "from").string(), "--to", (dir_.path() / "to").string()}, out);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr("; writing the patch would destroy it"));
    if (existed) {
      EXPECT_EQ(authoring::ReadFile(out), before);
    } else {
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

}  // namespace
