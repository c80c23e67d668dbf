// Dry runs: the same operations through CFile on a real copy of a file and,
// in a dry run, on the file itself must give the same results, read for
// read, while the file itself stays byte for byte as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/file_overlay.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/bytes.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using testing_support::TempDir;

// Exclusive, so a file opened with these flags must be closed before it can be opened again.
constexpr uint32_t kPartFlags = CFile::modeReadWrite | CFile::shareExclusive;
constexpr uint32_t kShared = CFile::modeRead | CFile::shareDenyNone;
// The offsets in the cases below are picked around this length: 990, for instance, lies 10 bytes
// before the end.
constexpr size_t kFileSize = 1000;

// Cases fill this by position, so in {kWrite, 0, 50} the zero is only a placeholder for `at`:
// kRead and kWrite work at the current file position.
struct Op {
  enum Kind { kSeek, kSeekEnd, kRead, kWrite, kWriteAt, kSetLength, kLength, kFlush, kReopen } kind;
  int64_t at = 0;      // seek offset, WriteAt position, or new length
  uint32_t count = 0;  // bytes to read or write
};

// Runs the operations on `path`, and tells what each returned.
std::vector<std::string> Replay(const fs::path& path, const std::vector<Op>& ops) {
  std::vector<std::string> results;
  CFile file;
  if (!file.Open(path.wstring().c_str(), kPartFlags)) return {"open failed"};
  uint8_t seed = 1;
  for (const Op& op : ops) {
    Bytes data = authoring::PatternBytes(op.count, seed++);
    switch (op.kind) {
      case Op::kSeek:
        results.push_back("seek " + std::to_string(file.Seek(op.at, CFile::begin)));
        break;
      case Op::kSeekEnd:
        results.push_back("seek " + std::to_string(file.Seek(op.at, CFile::end)));
        break;
      case Op::kRead: {
        Bytes got(op.count);
        const uint32_t n = file.Read(got.data(), op.count);
        got.resize(n);
        results.push_back("read " + std::string(got.begin(), got.end()));
        break;
      }
      case Op::kWrite:
        file.Write(data.data(), op.count);
        break;
      case Op::kWriteAt:
        file.WriteAt(static_cast<uint64_t>(op.at), data.data(), op.count);
        break;
      case Op::kSetLength:
        file.SetLength(static_cast<uint64_t>(op.at));
        break;
      case Op::kLength:
        results.push_back("length " + std::to_string(file.GetLength()));
        break;
      case Op::kFlush:
        file.Flush();
        break;
      case Op::kReopen:
        // Another opener, under another name for the same file, sees it all.
        file.Close();
        if (!file.Open((path.parent_path() / "." / path.filename()).wstring().c_str(), kPartFlags))
          return {"reopen failed"};
        break;
    }
  }
  // The whole file as it reads at the end.
  file.Seek(0, CFile::begin);
  Bytes all(static_cast<size_t>(file.GetLength()));
  results.push_back("all " +
                    std::to_string(file.Read(all.data(), static_cast<uint32_t>(all.size()))) + " " +
                    std::string(all.begin(), all.end()));
  file.Close();
  return results;
}

TEST(FileOverlayTest, ReadsAsIfTheWritesHadHappenedAndWritesNothing) {
  struct Case {
    const char* name;
    std::vector<Op> ops;
  };
  const std::vector<Case> cases = {
      {"overwrite inside, read across its edges",
       {{Op::kSeek, 100}, {Op::kWrite, 0, 50}, {Op::kSeek, 80}, {Op::kRead, 0, 100}}},
      {"append, the length grows",
       {{Op::kSeekEnd, 0},
        {Op::kWrite, 0, 300},
        {Op::kLength},
        {Op::kSeekEnd, -10},
        {Op::kRead, 0, 64}}},
      {"write past the end leaves zeros behind",
       {{Op::kSeek, 5000},
        {Op::kWrite, 0, 10},
        {Op::kLength},
        {Op::kSeek, 990},
        {Op::kRead, 0, 100}}},
      {"overlapping writes, the newest wins",
       {{Op::kSeek, 10},
        {Op::kWrite, 0, 40},
        {Op::kSeek, 30},
        {Op::kWrite, 0, 40},
        {Op::kSeek, 0},
        {Op::kWrite, 0, 20},
        {Op::kSeek, 45},
        {Op::kWrite, 0, 5},
        {Op::kSeek, 0},
        {Op::kRead, 0, 90}}},
      {"adjacent writes, then one over both",
       {{Op::kSeek, 200},
        {Op::kWrite, 0, 10},
        {Op::kWrite, 0, 10},
        {Op::kWrite, 0, 10},
        {Op::kSeek, 205},
        {Op::kWrite, 0, 20},
        {Op::kSeek, 195},
        {Op::kRead, 0, 40}}},
      {"positioned write leaves the position alone",
       {{Op::kSeek, 500},
        {Op::kWriteAt, 64, 32},
        {Op::kWriteAt, 990, 32},
        {Op::kRead, 0, 8},
        {Op::kLength},
        {Op::kSeek, 60},
        {Op::kRead, 0, 40}}},
      {"read at and past the end is short",
       {{Op::kSeekEnd, -3},
        {Op::kRead, 0, 10},
        {Op::kRead, 0, 10},
        {Op::kSeek, 2000},
        {Op::kRead, 0, 5}}},
      {"cut into a written extent, then grown: what was cut reads as zeros",
       {{Op::kSeek, 900},
        {Op::kWrite, 0, 300},
        {Op::kSetLength, 950},
        {Op::kLength},
        {Op::kSetLength, 1500},
        {Op::kSeek, 880},
        {Op::kRead, 0, 200}}},
      {"cut below the file's own bytes, then written past the cut",
       {{Op::kSetLength, 400},
        {Op::kWriteAt, 600, 16},
        {Op::kLength},
        {Op::kSeek, 390},
        {Op::kRead, 0, 300}}},
      {"a flush changes nothing, another opener sees the writes",
       {{Op::kSeekEnd, 0},
        {Op::kWrite, 0, 256},
        {Op::kFlush},
        {Op::kWriteAt, 0, 32},
        {Op::kReopen},
        {Op::kLength},
        {Op::kSeek, 990},
        {Op::kRead, 0, 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Bytes original = authoring::PatternBytes(kFileSize, 99);
    authoring::WriteFile(dir.path() / "real.bin", original);
    authoring::WriteFile(dir.path() / "dry.bin", original);

    const auto expected = Replay(dir.path() / "real.bin", c.ops);
    // With room in memory, and with none: then all it must keep goes to
    // its scratch file, and reads the same.
    for (const uint64_t limit : {platform::OverlayUsage::kMemoryLimit, uint64_t{0}}) {
      SCOPED_TRACE(limit);
      platform::DryRun dryRun;
      dryRun.LimitMemory(limit);
      EXPECT_EQ(Replay(dir.path() / "dry.bin", c.ops), expected);
      EXPECT_EQ(authoring::ReadFile(dir.path() / "dry.bin"), original) << "the disk is untouched";
      if (limit == 0) {
        EXPECT_EQ(dryRun.PeakBytesHeld(), 0u);
      }
    }
  }
}

TEST(FileOverlayTest, HoldsOnlyWhatWasWritten) {
  TempDir dir;
  authoring::WriteFile(dir.path() / "f.bin", authoring::PatternBytes(kFileSize, 1));
  platform::DryRun dryRun;
  CFile file;
  ASSERT_TRUE(file.Open((dir.path() / "f.bin").wstring().c_str(), kPartFlags));
  uint8_t buf[4096];
  EXPECT_EQ(file.Read(buf, sizeof buf), kFileSize);  // reading holds nothing
  EXPECT_EQ(dryRun.BytesHeld(), 0u);
  const Bytes data = authoring::PatternBytes(100, 2);
  file.WriteAt(0, data.data(), 100);
  file.WriteAt(50, data.data(), 100);   // overlaps: 150 bytes in all
  file.WriteAt(5000, data.data(), 10);  // the gap before it is not held
  EXPECT_EQ(dryRun.BytesHeld(), 160u);
  file.WriteAt(0, data.data(), 100);
  EXPECT_EQ(dryRun.BytesHeld(), 160u);
  EXPECT_GE(dryRun.PeakBytesHeld(), 160u);
}

// Bytes let go of keep the file's length and reads around them; reading
// them is an error until they are written again.
TEST(FileOverlayTest, ForgetsWhatItIsToldNobodyReads) {
  TempDir dir;
  const Bytes original = authoring::PatternBytes(kFileSize, 1);
  authoring::WriteFile(dir.path() / "f.bin", original);
  platform::DryRun dryRun;
  CFile file;
  ASSERT_TRUE(file.Open((dir.path() / "f.bin").wstring().c_str(), kPartFlags));
  const Bytes data = authoring::PatternBytes(300, 2);
  file.WriteAt(0, data.data(), 100);  // held: not noted
  dryRun.NoteWrites();
  file.WriteAt(200, data.data(), 300);
  file.WriteAt(1200, data.data(), 50);  // past the end: the file grows
  dryRun.EndNoting(true);
  EXPECT_EQ(dryRun.BytesHeld(), 100u);
  EXPECT_EQ(dryRun.BytesForgotten(), 350u);
  EXPECT_EQ(file.GetLength(), 1250u);
  uint8_t got[100];
  file.Seek(0, CFile::begin);
  ASSERT_EQ(file.Read(got, 100), 100u);
  EXPECT_TRUE(std::equal(got, got + 100, data.begin()));
  file.Seek(150, CFile::begin);
  ASSERT_EQ(file.Read(got, 50), 50u);  // the file's own bytes beside them
  EXPECT_TRUE(std::equal(got, got + 50, original.begin() + 150));
  file.Seek(450, CFile::begin);
  EXPECT_THROW(file.Read(got, 100), std::logic_error);
  // Written again, the bytes read back.
  file.WriteAt(450, data.data(), 50);
  file.Seek(450, CFile::begin);
  ASSERT_EQ(file.Read(got, 50), 50u);
  EXPECT_TRUE(std::equal(got, got + 50, data.begin()));
  // Written while forgetting at once, nothing is held; cut off, the range
  // reads again (as the zeros a grown file has).
  dryRun.NoteWrites(true);
  file.WriteAt(1000, data.data(), 300);
  dryRun.EndNoting(false);
  EXPECT_EQ(dryRun.BytesHeld(), 150u);
  file.SetLength(1100);
  file.SetLength(1200);
  file.Seek(1100, CFile::begin);
  ASSERT_EQ(file.Read(got, 100), 100u);
  EXPECT_TRUE(std::all_of(got, got + 100, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(authoring::ReadFile(dir.path() / "f.bin"), original) << "the disk is untouched";
}

// A range kept while forgetting: of what was noted and of what is written
// from then on, only the bytes inside it stay, and they stay after the noting.
TEST(FileOverlayTest, KeepsOneRangeWhileForgettingTheRest) {
  TempDir dir;
  authoring::WriteFile(dir.path() / "f.bin", authoring::PatternBytes(kFileSize, 1));
  platform::DryRun dryRun;
  CFile file;
  ASSERT_TRUE(file.Open((dir.path() / "f.bin").wstring().c_str(), kPartFlags));
  const Bytes copy = authoring::PatternBytes(400, 2);
  const Bytes data = authoring::PatternBytes(400, 3);
  dryRun.NoteWrites();
  file.WriteAt(100, copy.data(), 400);  // noted: [100, 500)
  dryRun.ForgetAllBut(file.Identity(), 100, 112);
  file.WriteAt(300, data.data(), 200);  // forgotten at once
  file.WriteAt(105, data.data(), 20);   // [105, 112) of it kept
  // What was noted stays until the end, but for what was written over.
  EXPECT_EQ(dryRun.BytesHeld(), 400u - 200 - 13);
  dryRun.EndNoting(true);
  EXPECT_EQ(dryRun.BytesHeld(), 12u);
  uint8_t got[12];
  file.Seek(100, CFile::begin);
  ASSERT_EQ(file.Read(got, 12), 12u);
  EXPECT_TRUE(std::equal(got, got + 5, copy.begin()));
  EXPECT_TRUE(std::equal(got + 5, got + 12, data.begin()));
  file.Seek(112, CFile::begin);
  EXPECT_THROW(file.Read(got, 1), std::logic_error);
  file.Seek(200, CFile::begin);  // noted, and not in the range
  EXPECT_THROW(file.Read(got, 1), std::logic_error);
}

TEST(FileOverlayTest, OpensAsInARealRun) {
  TempDir dir;
  const fs::path path = dir.path() / "f.bin";
  authoring::WriteFile(path, authoring::PatternBytes(kFileSize, 1));
  platform::DryRun dryRun;
  CFile first, second, reader;
  ASSERT_TRUE(first.Open(path.wstring().c_str(), kPartFlags));
  // An exclusive holder keeps a second opener out, as without a dry run.
  EXPECT_FALSE(second.Open(path.wstring().c_str(), kPartFlags));
  // The exclusive hold has to go before the reader below can open the same file.
  first.Close();
  // A file opened for reading refuses writes.
  ASSERT_TRUE(reader.Open(path.wstring().c_str(), kShared));
  uint8_t byte = 0;
  // Refused because of the open mode, even though a dry run would keep the byte off the disk
  // anyway.
  EXPECT_THROW(reader.Write(&byte, 1), CFileException);
  // A missing file stays missing.
  EXPECT_FALSE(second.Open((dir.path() / "none.bin").wstring().c_str(), kPartFlags));
  // kPartFlags holds no flag for creating a file, and the failed open must not leave one behind.
  EXPECT_FALSE(fs::exists(dir.path() / "none.bin"));
}

}  // namespace
