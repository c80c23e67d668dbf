// The file object: which opens keep others out, and which failures raise.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/text.h"
#include "tests/support/file_holder.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/bytes.h"

namespace {

using testing_support::FileHolder;
using testing_support::TempDir;

class FileTest : public testing::Test {
 protected:
  // Runs before each test body, once the members below exist, so every test starts with a fresh
  // file of 100 bytes.
  void SetUp() override { authoring::WriteFile(path_, authoring::PatternBytes(100, 1)); }
  TempDir dir_;
  // Built from dir_, as name_ is from path_: the order of declaration matters, because members are
  // initialised in that order.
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
      // The holder lives only in this block. It has to be gone before the opens further down,
      // which test one CFile against another and would otherwise fail because of it.
      const auto holder = FileHolder::HoldInProcess(path_);
      CFile file;
      CFileException error;
      EXPECT_EQ(file.Open(name_.c_str(), c.flags, &error), c.opensWhileHeld);
      if (!c.opensWhileHeld) {
        EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
      }
    }
    // A sharing open has no exclusion to test, so only the last two rows go on.
    if (c.opensWhileHeld) continue;
    // Our own exclusive open keeps a second one out until it is closed.
    CFile first, second;
    ASSERT_TRUE(first.Open(name_.c_str(), c.flags));
    // The second open only wants to read, and is still refused.
    EXPECT_FALSE(second.Open(name_.c_str(), CFile::modeRead | CFile::shareCompat));
    first.Close();
    EXPECT_TRUE(second.Open(name_.c_str(), CFile::modeReadWrite | CFile::shareExclusive));
  }
}

TEST_F(FileTest, OpensRegularFilesOnlyAndNeverWaits) {
  namespace fs = std::filesystem;
  const fs::path fifo = dir_.path() / "fifo";
  // Opening a fifo for reading normally blocks until a writer appears, and none ever does here, so
  // an open that waited would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path linkToFile = dir_.path() / "link";
  fs::create_symlink(path_, linkToFile);
  const fs::path linkToFifo = dir_.path() / "link-to-fifo";
  fs::create_symlink(fifo, linkToFifo);
  // A lone E9 byte is not valid UTF-8, so this name opens only if the conversion to wide text and
  // back keeps the stray byte.
  const fs::path latin1 = dir_.path() / std::string("caf\xe9.bin");
  fs::copy_file(path_, latin1);
  struct Case {
    fs::path path;
    CFileException::Cause cause;  // none: it opens
  } const cases[] = {
      {fifo, CFileException::invalidFile},
      {linkToFifo, CFileException::invalidFile},
      {"/dev/null", CFileException::invalidFile},
      {"/dev/zero", CFileException::invalidFile},
      {dir_.path(), CFileException::accessDenied},
      {linkToFile, CFileException::none},
      {latin1, CFileException::none},
  };
  for (const Case& c : cases) {
    // Every path is tried with each set of flags, since what kind of file it is must decide the
    // outcome, not the access or sharing asked for.
    for (uint32_t flags :
         {CFile::modeRead | CFile::shareDenyNone, CFile::modeReadWrite | CFile::shareExclusive,
          CFile::modeRead | CFile::shareCompat}) {
      SCOPED_TRACE(c.path.string() + " flags " + std::to_string(flags));
      CFile f;
      CFileException error;
      const std::wstring name = Utf8ToWide(c.path.string());
      EXPECT_EQ(f.Open(name.c_str(), flags, &error), c.cause == CFileException::none);
      EXPECT_EQ(error.m_cause, c.cause);
      if (c.cause != CFileException::none) {
        // Position 0 means that the message starts with the name exactly as it was passed in.
        EXPECT_EQ(error.GetErrorMessage().find(name + L": "), 0u);
        continue;
      }
      uint8_t buffer[100];
      // The link and the odd name must lead to the real contents, all 100 bytes of them.
      EXPECT_EQ(f.Read(buffer, 100), 100u);
    }
  }
}

TEST_F(FileTest, ReadsShortAtTheEndAndRaisesOnWriteFailure) {
  CFile file;
  ASSERT_TRUE(file.Open(name_.c_str(), CFile::modeRead | CFile::shareDenyNone));
  uint8_t buf[64];
  // Ten back from the end of 100 bytes is 90, so the first read gets 10 of the 64 it asks for and
  // the next gets 0. Neither counts as a failure.
  EXPECT_EQ(file.Seek(-10, CFile::end), 90u);
  EXPECT_EQ(file.Read(buf, sizeof buf), 10u);
  EXPECT_EQ(file.Read(buf, sizeof buf), 0u);
  EXPECT_THROW(file.Write(buf, 1), CFileException);  // opened for reading only
  EXPECT_THROW(file.Seek(-1, CFile::begin), CFileException);
}

TEST_F(FileTest, PositionsBeyond4GiB) {
  CFile file;
  ASSERT_TRUE(file.Open(name_.c_str(), CFile::modeReadWrite | CFile::shareExclusive));
  // Cut to 32 bits this offset would be 5, which lies inside the 100 byte file. The write would
  // then land there and the length would stay 100 instead of becoming far + 1.
  const uint64_t far = (uint64_t{1} << 32) + 5;
  EXPECT_EQ(file.Seek(static_cast<int64_t>(far), CFile::begin), far);
  const uint8_t byte = 0x7E;
  file.Write(&byte, 1);
  EXPECT_EQ(file.GetLength(), far + 1);
  // Moves away first, so that the read below depends on seeking to the far offset again.
  EXPECT_EQ(file.Seek(5, CFile::begin), 5u);
  uint8_t back = 0;
  file.Seek(static_cast<int64_t>(far), CFile::begin);
  EXPECT_EQ(file.Read(&back, 1), 1u);
  EXPECT_EQ(back, 0x7E);
}

}  // namespace
