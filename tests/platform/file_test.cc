// The file object: which opens keep others out, and which failures raise.
#include <gtest/gtest.h>

#include "platform/file.h"
#include "tests/support/file_holder.h"
#include "tests/support/patcher_process.h"

namespace {

using testing_support::FileHolder;
using testing_support::TempDir;

class FileTest : public testing::Test {
 protected:
  void SetUp() override { authoring::WriteFile(path_, authoring::PatternBytes(100, 1)); }
  TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "file.bin";
  std::wstring name_ = path_.wstring();
};

TEST_F(FileTest, SharingAgainstAnotherHolder) {
  struct Case {
    uint32_t flags;
    bool opensWhileHeld;
  } const cases[] = {
      {CFile::modeRead | CFile::shareDenyNone, true},
      {CFile::modeReadWrite | CFile::shareExclusive, false},
      {CFile::modeRead | CFile::shareCompat, false},  // read-only, still exclusive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    {
      const auto holder = FileHolder::HoldInProcess(path_);
      CFile file;
      CFileException error;
      EXPECT_EQ(file.Open(name_.c_str(), c.flags, &error), c.opensWhileHeld);
      if (!c.opensWhileHeld) {
        EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
      }
    }
    if (c.opensWhileHeld) continue;
    // Our own exclusive open keeps a second one out until it is closed.
    CFile first, second;
    ASSERT_TRUE(first.Open(name_.c_str(), c.flags));
    EXPECT_FALSE(second.Open(name_.c_str(), CFile::modeRead | CFile::shareCompat));
    first.Close();
    EXPECT_TRUE(second.Open(name_.c_str(), CFile::modeReadWrite | CFile::shareExclusive));
  }
}

TEST_F(FileTest, ReadsShortAtTheEndAndRaisesOnWriteFailure) {
  CFile file;
  ASSERT_TRUE(file.Open(name_.c_str(), CFile::modeRead | CFile::shareDenyNone));
  uint8_t buf[64];
  EXPECT_EQ(file.Seek(-10, CFile::end), 90u);
  EXPECT_EQ(file.Read(buf, sizeof buf), 10u);
  EXPECT_EQ(file.Read(buf, sizeof buf), 0u);
  EXPECT_THROW(file.Write(buf, 1), CFileException);  // opened for reading only
  EXPECT_THROW(file.Seek(-1, CFile::begin), CFileException);
}

TEST_F(FileTest, PositionsBeyond4GiB) {
  CFile file;
  ASSERT_TRUE(file.Open(name_.c_str(), CFile::modeReadWrite | CFile::shareExclusive));
  const uint64_t far = (uint64_t{1} << 32) + 5;
  EXPECT_EQ(file.Seek(static_cast<int64_t>(far), CFile::begin), far);
  const uint8_t byte = 0x7E;
  file.Write(&byte, 1);
  EXPECT_EQ(file.GetLength(), far + 1);
  EXPECT_EQ(file.Seek(5, CFile::begin), 5u);
  uint8_t back = 0;
  file.Seek(static_cast<int64_t>(far), CFile::begin);
  EXPECT_EQ(file.Read(&back, 1), 1u);
  EXPECT_EQ(back, 0x7E);
}

}  // namespace
