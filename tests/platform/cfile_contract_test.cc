// What the patch run relies on from CFile, held against every platform's
// implementation: existing files only, sharing between openers, short reads
// at the end, positioned writes and flushes, and errors that name the file
// in plain ASCII.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file.h"
#include "platform/file_identity.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kPayloadFlags = CFile::modeRead | CFile::shareDenyNone;      // 0x40
constexpr uint32_t kPartFlags = CFile::modeReadWrite | CFile::shareExclusive;   // 0x12
constexpr uint32_t kReadExclusiveFlags = CFile::modeRead | CFile::shareCompat;  // 0x00

class CFileContract : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    dir_ = fs::temp_directory_path() /
           ("cfile-contract-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    fs::create_directories(dir_);
    file_ = dir_ / "data.bin";
    std::ofstream(file_, std::ios::binary).write(std::string(1000, 'a').data(), 1000);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::wstring Name(const fs::path& p) const { return p.wstring(); }

  fs::path dir_;
  fs::path file_;
};

bool IsPrintableAscii(const std::wstring& text) {
  for (wchar_t c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

TEST_F(CFileContract, OpensExistingFileWithEachFlagSet) {
  for (uint32_t flags : {kPayloadFlags, kPartFlags, kReadExclusiveFlags}) {
    CFile f;
    ASSERT_TRUE(f.Open(Name(file_).c_str(), flags)) << std::hex << flags;
    EXPECT_TRUE(f.IsOpen());
    EXPECT_EQ(f.GetFilePath(), Name(file_));
    EXPECT_EQ(f.GetLength(), 1000u);
  }
}

TEST_F(CFileContract, NeverCreatesAMissingFile) {
  const fs::path missing = dir_ / "missing.bin";
  for (uint32_t flags : {kPayloadFlags, kPartFlags, kReadExclusiveFlags}) {
    CFile f;
    CFileException error;
    EXPECT_FALSE(f.Open(Name(missing).c_str(), flags, &error)) << std::hex << flags;
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
    EXPECT_EQ(error.m_strFileName, Name(missing));
    EXPECT_FALSE(fs::exists(missing));
    // "<file>: <reason>", printable on any console.
    const std::wstring message = error.GetErrorMessage();
    EXPECT_EQ(message.rfind(Name(missing) + L": ", 0), 0u);
    EXPECT_GT(message.size(), Name(missing).size() + 2);
    EXPECT_TRUE(IsPrintableAscii(message.substr(Name(missing).size())));
  }
}

// The undo journal's opens: a link is refused, never followed, and a new
// file is made only where the name does not exist in any form.
TEST_F(CFileContract, NoFollowRefusesLinksAndCreateNewRefusesAnyName) {
  const uint32_t open = kPartFlags | CFile::openNoFollow;
  const uint32_t create = kPartFlags | CFile::createNew;
  {
    CFile f;
    EXPECT_TRUE(f.Open(Name(file_).c_str(), open));
    CFile g;
    EXPECT_FALSE(g.Open(Name(file_).c_str(), create));
  }
  const fs::path fresh = dir_ / "fresh.bin";
  {
    CFile f;
    ASSERT_TRUE(f.Open(Name(fresh).c_str(), create));
    EXPECT_EQ(f.GetLength(), 0u);
  }
  EXPECT_TRUE(fs::is_regular_file(fresh));

  std::error_code ec;
  fs::create_symlink(file_, dir_ / "link.bin", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  fs::create_symlink(dir_ / "elsewhere" / "target.bin", dir_ / "dangling.bin");
  fs::create_directories(dir_ / "elsewhere");
  for (const char* link : {"link.bin", "dangling.bin"}) {
    SCOPED_TRACE(link);
    const std::wstring name = Name(dir_ / link);
    CFile f;
    CFileException error;
    EXPECT_FALSE(f.Open(name.c_str(), open, &error));
    // Not "missing": a caller that creates missing files must not go on.
    EXPECT_EQ(error.m_cause, CFileException::accessDenied);
    CFile g;
    EXPECT_FALSE(g.Open(name.c_str(), create));
  }
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "target.bin"));
  EXPECT_EQ(fs::file_size(file_), 1000u);
}

// Whether a name still shows the file a CFile holds: asked of the open file
// and of the name, the identity is the same text on every platform.
TEST_F(CFileContract, IdentityTellsWhetherANameStillShowsTheOpenFile) {
  using platform::LinkAtName;
  CFile f;
  ASSERT_TRUE(f.Open(Name(file_).c_str(), kPartFlags));
  for (const LinkAtName link : {LinkAtName::kFollow, LinkAtName::kIsItself}) {
    EXPECT_EQ(platform::IdentityAtPath(Name(file_), link), f.Identity());
    EXPECT_TRUE(platform::NameRefersTo(Name(file_), f, link));
    EXPECT_EQ(platform::IdentityAtPath(Name(dir_ / "missing.bin"), link), "");
    EXPECT_FALSE(platform::NameRefersTo(Name(dir_ / "missing.bin"), f, link));
  }
  const fs::path other = dir_ / "other.bin";
  std::ofstream(other, std::ios::binary).write(std::string(1000, 'a').data(), 1000);
  EXPECT_NE(platform::IdentityAtPath(Name(other), LinkAtName::kFollow), f.Identity());

  std::error_code ec;
  fs::create_symlink(file_, dir_ / "link.bin", ec);
  if (!ec) {
    // A link leads to the open file, or is a file of its own.
    EXPECT_TRUE(platform::NameRefersTo(Name(dir_ / "link.bin"), f, LinkAtName::kFollow));
    EXPECT_FALSE(platform::NameRefersTo(Name(dir_ / "link.bin"), f, LinkAtName::kIsItself));
  }
  // Another file renamed over the name: where the system lets it happen
  // while the file is held, the name no longer shows it.
  fs::rename(other, file_, ec);
  EXPECT_EQ(platform::NameRefersTo(Name(file_), f, LinkAtName::kFollow), static_cast<bool>(ec));
}

TEST_F(CFileContract, RejectsADirectory) {
  for (uint32_t flags : {kPayloadFlags, kPartFlags}) {
    CFile f;
    CFileException error;
    EXPECT_FALSE(f.Open(Name(dir_).c_str(), flags, &error)) << std::hex << flags;
    EXPECT_EQ(error.m_cause, CFileException::accessDenied);
  }
}

TEST_F(CFileContract, RejectsADevice) {
  // The null device under its name on each system; the other name is
  // missing, or (under a compatibility layer) the same device.
  int devices = 0;
  for (const wchar_t* name : {L"/dev/null", L"NUL"}) {
    for (uint32_t flags : {kPayloadFlags, kPartFlags}) {
      CFile f;
      CFileException error;
      EXPECT_FALSE(f.Open(name, flags, &error)) << std::hex << flags;
      if (error.m_cause == CFileException::invalidFile) ++devices;
    }
  }
  EXPECT_GE(devices, 2);
}

TEST_F(CFileContract, SharingBetweenTwoOpeners) {
  struct Case {
    uint32_t first, second;
    bool secondOpens;
  };
  const Case cases[] = {
      {kPayloadFlags, kPayloadFlags, true},
      {kPartFlags, kPartFlags, false},
      {kPartFlags, kReadExclusiveFlags, false},
      {kReadExclusiveFlags, kPartFlags, false},
  };
  for (const Case& c : cases) {
    CFile first, second;
    ASSERT_TRUE(first.Open(Name(file_).c_str(), c.first));
    CFileException error;
    EXPECT_EQ(second.Open(Name(file_).c_str(), c.second, &error), c.secondOpens)
        << std::hex << c.first << " then " << c.second;
    if (!c.secondOpens) {
      EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
      // Closing the first lets the second in.
      first.Close();
      EXPECT_TRUE(second.Open(Name(file_).c_str(), c.second));
    }
  }
}

TEST_F(CFileContract, SeeksAndReadsShortAtTheEnd) {
  CFile f;
  ASSERT_TRUE(f.Open(Name(file_).c_str(), kPayloadFlags));
  char buffer[16];
  EXPECT_EQ(f.Seek(-8, CFile::end), 992u);
  EXPECT_EQ(f.Read(buffer, sizeof buffer), 8u);
  EXPECT_EQ(f.Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(f.Seek(10, CFile::begin), 10u);
  EXPECT_EQ(f.Read(buffer, sizeof buffer), 16u);
}

TEST_F(CFileContract, WritesInPlaceAndPastTheEnd) {
  {
    CFile f;
    ASSERT_TRUE(f.Open(Name(file_).c_str(), kPartFlags));
    f.Seek(4, CFile::begin);
    f.Write("XY", 2);
    f.SeekToEnd();
    f.Write("tail", 4);
    EXPECT_EQ(f.GetLength(), 1004u);
    // Positioned writes go where they are told, whatever the position is,
    // in place or right at the end.
    f.WriteAt(8, "pq", 2);
    f.WriteAt(1004, "more", 4);
    EXPECT_EQ(f.GetLength(), 1008u);
    f.Flush();
    f.Close();
    EXPECT_FALSE(f.IsOpen());
  }
  std::ifstream in(file_, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content.substr(0, 12), "aaaaXYaapqaa");
  EXPECT_EQ(content.substr(996), "aaaatailmore");
}

TEST_F(CFileContract, CutsBackToALength) {
  {
    CFile f;
    ASSERT_TRUE(f.Open(Name(file_).c_str(), kPartFlags));
    f.SeekToEnd();
    f.Write("appended", 8);
    f.SetLength(1002);
    EXPECT_EQ(f.GetLength(), 1002u);
    // Whatever the position was, the end is where the length says.
    EXPECT_EQ(f.SeekToEnd(), 1002u);
    f.Write("!", 1);
    f.Close();
  }
  std::ifstream in(file_, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content.size(), 1003u);
  EXPECT_EQ(content.substr(996), "aaaaap!");
}

TEST_F(CFileContract, OperatingSystemErrorsRaiseNamingTheFile) {
  CFile f;
  ASSERT_TRUE(f.Open(Name(file_).c_str(), kPayloadFlags));
  try {
    f.Seek(-1, CFile::begin);
    ADD_FAILURE() << "a seek before the start succeeded";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_cause, CFileException::badSeek);
    EXPECT_EQ(e.m_strFileName, Name(file_));
  }
  // The payload is opened for reading only.
  for (const int how : {0, 1, 2}) {
    try {
      if (how == 0)
        f.Write("x", 1);
      else if (how == 1)
        f.WriteAt(0, "x", 1);
      else
        f.SetLength(10);
      ADD_FAILURE() << "a change through a read-only open succeeded, way " << how;
    } catch (const CFileException& e) {
      EXPECT_EQ(e.m_strFileName, Name(file_));
      EXPECT_NE(e.m_lOsError, 0);
      EXPECT_TRUE(IsPrintableAscii(e.GetErrorMessage().substr(Name(file_).size())));
    }
  }
}

}  // namespace
