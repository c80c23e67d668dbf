// The file system in use: what is put in its place sees every file the
// program opens, a dry run wraps whichever is in use, and each gives the
// one before back when it ends.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file.h"
#include "platform/file_backend.h"
#include "platform/file_overlay.h"
#include "platform/file_replace.h"
#include "platform/file_system.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/bytes.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Counts what reaches it, and can refuse replacements.
class CountingFileSystem final : public platform::FileSystemWrapper {
 public:
  // Wraps whatever is current at construction, so the object has to be made before UseFileSystem
  // puts it in place. Made afterwards, it would not sit on top of the file system that was there
  // before.
  CountingFileSystem() : FileSystemWrapper(platform::CurrentFileSystem()) {}

  std::unique_ptr<platform::FileBackend> Open(const wchar_t* fileName,
                                              const platform::OpenDecision& decision,
                                              const std::wstring& name,
                                              CFileException* error) override {
    // Counted before the call is passed on, so an open that fails below still counts.
    ++opens;
    return FileSystemWrapper::Open(fileName, decision, name, error);
  }

  std::unique_ptr<platform::ReplacementFile> CreateReplacement(const fs::path& temp,
                                                               bool executable,
                                                               std::error_code* error) override {
    ++replacements;
    // A refusal goes no further: the caller gets a null pointer and the error code, and the
    // wrapped file system is never asked. The attempt has been counted by then.
    if (refuse) {
      *error = std::make_error_code(std::errc::permission_denied);
      return nullptr;
    }
    return FileSystemWrapper::CreateReplacement(temp, executable, error);
  }

  int opens = 0;
  int replacements = 0;
  bool refuse = false;
};

TEST(FileSystemTest, ADryRunWrapsTheOneInUseAndGivesItBack) {
  TempDir dir;
  const fs::path path = dir.path() / "part.bin";
  const authoring::Bytes original = authoring::PatternBytes(100, 7);
  authoring::WriteFile(path, original);
  platform::FileSystem& before = platform::CurrentFileSystem();
  CountingFileSystem counting;
  {
    // The scopes nest so that each end can be checked on its own: the dry run goes first and must
    // leave the counting file system current, then this one goes and must leave the one from the
    // start.
    platform::UseFileSystem use(counting);
    {
      platform::DryRun dryRun;
      EXPECT_EQ(&platform::CurrentFileSystem(), &dryRun);
      CFile file;
      ASSERT_TRUE(file.Open(path.wstring().c_str(), CFile::modeReadWrite | CFile::shareExclusive));
      file.WriteAt(10, "dry", 3);
      uint8_t back[3] = {};
      // WriteAt does not move the position, so the read has to be aimed at offset 10 explicitly.
      file.Seek(10, CFile::begin);
      EXPECT_EQ(file.Read(back, 3), 3u);
      EXPECT_EQ(std::string(back, back + 3), "dry");
      file.Close();
    }
    EXPECT_EQ(counting.opens, 1);  // the dry run opened through it
    EXPECT_EQ(&platform::CurrentFileSystem(), &counting);
  }
  EXPECT_EQ(&platform::CurrentFileSystem(), &before);
  // Read after the dry run has ended, so this also shows that ending it does not carry the three
  // bytes at offset 10 over to the disk.
  EXPECT_EQ(authoring::ReadFile(path), original);
}

TEST(FileSystemTest, AStreamedReplacementIsMadeByTheOneInUse) {
  TempDir dir;
  const fs::path target = dir.path() / "out.bin";
  CountingFileSystem counting;
  platform::UseFileSystem use(counting);
  {
    counting.refuse = true;
    platform::StreamedReplacement out;
    const platform::ReplaceResult refused = out.Create(dir.path() / "out.tmp", false);
    EXPECT_EQ(refused.step, platform::ReplaceStep::kCreate);
    // The cause given by the file system in use must come through unchanged, along with the step
    // that failed.
    EXPECT_EQ(refused.error, std::errc::permission_denied);
  }
  counting.refuse = false;
  platform::StreamedReplacement out;
  ASSERT_TRUE(out.Create(dir.path() / "out.tmp", false));
  ASSERT_TRUE(out.Write("abc", 3));
  ASSERT_TRUE(out.Commit(target));
  // One refused attempt and one that succeeded make two.
  EXPECT_EQ(counting.replacements, 2);
  EXPECT_EQ(authoring::ReadFile(target), authoring::Bytes({'a', 'b', 'c'}));
  EXPECT_FALSE(fs::exists(dir.path() / "out.tmp"));
}

}  // namespace
