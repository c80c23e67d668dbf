// The whole program, run as a player runs it, on generated installations.
#include <gtest/gtest.h>

#include "payload/patch_format.h"
#include "tests/support/archive_snapshot.h"
#include "tests/support/patcher_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;
using authoring::Payload;
using authoring::PayloadRecord;
using testing_support::ArchiveSnapshot;
using testing_support::MakePatch;
using testing_support::RunPatchIn;
using testing_support::TempDir;

// Appends a payload to the patcher, runs the result in a freshly written installation and checks
// the printed text, the exit status or the bytes on disk. One test overwrites a plain entry in
// place, one has a compressed entry expanded at the end of its part before its motion region is
// replaced, and one runs the bare program without a payload.
TEST(RunPatchEndToEnd, AppliesDataRecordOnUncompressedEntry) {
  TempDir dir;
  Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
  inst.Write(dir.path());
  const Bytes replacement = authoring::PatternBytes(16, 424242);
  Payload payload;
  payload.records.push_back({0, 12, PATCH_TYPE_DATA, replacement});
  const fs::path exe = MakePatch(dir.path(), payload);

  const auto result = RunPatchIn(dir.path(), exe, "\n");
  EXPECT_EQ(result.output, "Processing patch LINKDATA0-12: Done\nSuccess!\nPress Any Key...");
  EXPECT_EQ(result.exitCode, 0);
  const Bytes part0 = authoring::ReadFile(authoring::PartPath(dir.path(), 0));
  // Entry 12 begins at byte 12 * 16 = 192 of the part, and a plain entry is overwritten where it
  // lies.
  EXPECT_TRUE(std::equal(replacement.begin(), replacement.end(), part0.begin() + 12 * 16));
}

TEST(RunPatchEndToEnd, ExpandsCompressedEntryThenWritesMotionRegion) {
  TempDir dir;
  Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
  const Bytes motion = EntrySpec::Motion(authoring::PatternBytes(0x8400, 5), 4).stored;
  // What gets compressed is the complete motion entry, header included, so the program must decode
  // it before it can find the region to replace.
  inst.parts[1][7] = EntrySpec::Compressed(motion, 0x4000);
  inst.Write(dir.path());
  const Bytes region = authoring::PatternBytes(0x8400, 6);
  Payload payload;
  payload.records.push_back({1, 7, PATCH_TYPE_MOTION, region});
  const fs::path exe = MakePatch(dir.path(), payload);

  const auto result = RunPatchIn(dir.path(), exe);
  EXPECT_EQ(result.output, "Processing patch LINKDATA1-7: Done\nSuccess!\nPress Any Key...");
  const Bytes part1 = authoring::ReadFile(authoring::PartPath(dir.path(), 1));
  ASSERT_EQ(part1.size() % 256, 0u);
  // The decoded copy sits at the end, its region replaced.
  const size_t copyAt = part1.size() - ((motion.size() + 255) / 256 * 256);
  // The copy's size is rounded up to a multiple of 256, so 33824 bytes would take 34048, and its
  // start is counted back from the end of the file. The region follows 32 bytes of header inside
  // the copy.
  EXPECT_TRUE(std::equal(region.begin(), region.end(), part1.begin() + copyAt + 32));
}

TEST(RunPatchEndToEnd, NoPayload) {
  TempDir dir;
  Installation::WithCounts(authoring::kReferenceCounts).Write(dir.path());
  // Taken before the run, so that the comparison at the end proves the refusal left the archive
  // untouched.
  const auto before = ArchiveSnapshot::Take(dir.path());
  const auto result = RunPatchIn(dir.path(), testing_support::PatcherUnderTest());
  EXPECT_EQ(result.output, "Can't find patch data\nPress Any Key...");
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(ArchiveSnapshot::Take(dir.path()), before);
}

}  // namespace
