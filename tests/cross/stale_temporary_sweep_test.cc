// Windows: the sweep that follows a replacement removes stale temporary
// files of ours beside the target, and nothing else: not a fresh one, not
// a file with another name elsewhere, and never the file a link named
// like a stale temporary leads to.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_replace.h"
#include "platform/temporary_name.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kOurStamp[] = "0123456789abcdef";
constexpr const char kEarlierStamp[] = "fedcba9876543210";

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets the last write of `path` (followed, where it is a link) two hours back.
void MakeOld(const fs::path& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path.string();
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart -= uint64_t{2} * 60 * 60 * 10000000;
  FILETIME old{t.LowPart, t.HighPart};
  EXPECT_TRUE(::SetFileTime(file, nullptr, nullptr, &old));
  ::CloseHandle(file);
}

// The Unix name of `path` when running under wine, else empty.
std::string UnixNameOf(const fs::path& path) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr) return {};
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* name = unixName != nullptr ? unixName(path.c_str()) : nullptr;
  if (name == nullptr) return {};
  std::string text = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return text;
}

// Starts a Unix program under wine. Wine neither waits for it nor gives
// its exit status: `done` tells when it has done its work, for up to ten
// seconds.
template <typename Done>
void RunUnix(const std::string& command, Done done) {
  std::wstring wide(command.begin(), command.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
    return;
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  for (int wait = 0; wait < 200 && !done(); ++wait) ::Sleep(50);
}

// Under wine a link made on the Unix side, which the Windows calls there
// see as the file it leads to (no reparse point); elsewhere a Windows
// symbolic link. False when neither can be made.
bool MakeLink(const fs::path& link, const fs::path& target, bool folder) {
  const std::string unixFolder = UnixNameOf(link.parent_path());
  if (!unixFolder.empty()) {
    RunUnix("/bin/ln -s \"" + UnixNameOf(target) + "\" \"" + unixFolder + "/" +
                link.filename().string() + "\"",
            [&] { return ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; });
  } else {
    const DWORD kind = folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    const DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), kind | unprivileged))
      ::CreateSymbolicLinkW(link.c_str(), target.c_str(), kind);
  }
  return ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class StaleTemporarySweep : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t base[MAX_PATH];
    ASSERT_GT(::GetTempPathW(MAX_PATH, base), 0u);
    root_ = fs::path(base) / ("sweep-test-" + std::to_string(::GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "out");
    fs::create_directories(root_ / "elsewhere");
    target_ = root_ / "out" / "patch.exe";
  }
  void TearDown() override {
    // Under wine, a removal through a Unix link removes what it leads to.
    if (const std::string unixRoot = UnixNameOf(root_); !unixRoot.empty())
      RunUnix("/bin/rm -rf \"" + unixRoot + "\"",
              [&] { return ::GetFileAttributesW(root_.c_str()) == INVALID_FILE_ATTRIBUTES; });
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path Stale(unsigned attempt) const {
    return platform::TemporaryName(target_, kEarlierStamp, attempt);
  }
  // A replacement of the target, which sweeps.
  void Replace() {
    const std::string data = "new patch";
    ASSERT_TRUE(platform::ReplaceFileDurably(platform::TemporaryName(target_, kOurStamp, 0),
                                             target_, data.data(), data.size(), false));
    EXPECT_EQ(Read(target_), data);
  }

  fs::path root_, target_;
};

TEST_F(StaleTemporarySweep, RemovesOnlyStalePlainFilesOfOurOwn) {
  Write(Stale(0), "stale");
  MakeOld(Stale(0));
  Write(Stale(1), "fresh");
  // Two names: the other one is someone's file.
  const fs::path kept = root_ / "elsewhere" / "kept.bin";
  Write(kept, "someone's");
  ASSERT_TRUE(::CreateHardLinkW(Stale(2).c_str(), kept.c_str(), nullptr));
  MakeOld(kept);
  // A near miss of the pattern is someone else's name.
  const fs::path nearMiss = target_.string() + ".partial-" + kEarlierStamp + "-032";
  Write(nearMiss, "not ours");
  MakeOld(nearMiss);

  Replace();
  EXPECT_FALSE(fs::exists(Stale(0)));
  EXPECT_EQ(Read(Stale(1)), "fresh");
  EXPECT_EQ(Read(Stale(2)), "someone's");
  EXPECT_EQ(Read(kept), "someone's");
  EXPECT_EQ(Read(nearMiss), "not ours");
}

TEST_F(StaleTemporarySweep, NeverRemovesWhatALinkLeadsTo) {
  const fs::path victim = root_ / "elsewhere" / "LINKDATA.undo";
  Write(victim, "the undo history");
  MakeOld(victim);
  const fs::path folderVictim = root_ / "elsewhere" / "folder";
  fs::create_directories(folderVictim);
  Write(folderVictim / "inside.bin", "inside");
  MakeOld(folderVictim / "inside.bin");
  if (!MakeLink(Stale(0), victim, false)) GTEST_SKIP() << "no link can be made here";
  ASSERT_TRUE(MakeLink(Stale(1), folderVictim, true));
  ASSERT_EQ(Read(Stale(0)), "the undo history") << "the link leads to the file";

  Replace();
  EXPECT_EQ(Read(victim), "the undo history");
  EXPECT_EQ(Read(folderVictim / "inside.bin"), "inside");
}

}  // namespace
