// Folder operations on Windows.
#include <windows.h>

#include "platform/file_system.h"
#include "platform/folder.h"
#include "platform/long_path.h"
#include "platform/os_error.h"

// A name that is already gone counts as removed. A missing folder on the way gives
// ERROR_PATH_NOT_FOUND instead, which still throws.
void platform::FileSystem::Remove(const std::wstring& path) {
  if (!::DeleteFileW(platform::LongPathForm(path).c_str())) {
    // Read straight after the failed call, since a later system call may overwrite it.
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_NOT_FOUND) throw CFileException(CauseOfOsError(err), err, path);
  }
}

// NTFS logs its folder changes itself; there is nothing to flush.
void FlushFolderOf(const std::wstring& /*path*/) {}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(platform::LongPathForm(path).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing name would pass
  // as a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Not the negation of IsFolder: for a name that is missing or cannot be queried, both return
// false.
bool IsNonFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(platform::LongPathForm(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool SetCurrentFolder(const std::wstring& path) {
  if (::SetCurrentDirectoryW(path.c_str())) return true;
  // The current folder keeps the classic limit whatever the prefix: a
  // folder nested deeper is entered by its short (8.3) name, which names
  // the same folder.
  const std::wstring longForm = platform::LongPathForm(path);
  // An unchanged path was short enough or already prefixed, so there is no longer form to try.
  if (longForm == path) return false;
  const DWORD needed = ::GetShortPathNameW(longForm.c_str(), nullptr, 0);
  if (needed == 0) return false;
  std::wstring shortForm(needed, L'\0');
  const DWORD got = ::GetShortPathNameW(longForm.c_str(), shortForm.data(), needed);
  // The first call counts the terminator and a successful second one does not, so `got` reaching
  // `needed` means the name grew in between.
  if (got == 0 || got >= needed) return false;
  shortForm.resize(got);
  if (shortForm.rfind(L"\\\\?\\", 0) == 0) shortForm.erase(0, 4);
  return ::SetCurrentDirectoryW(shortForm.c_str()) != 0;
}

// Empty when the system cannot tell, or when another thread switches to a longer folder between
// the two calls.
std::wstring CurrentFolder() {
  const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return {};
  std::wstring folder(needed, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(needed, folder.data());
  if (got == 0 || got >= needed) return {};
  folder.resize(got);
  return folder;
}

// Purely textual: the path need not exist. On failure the input comes back unchanged, so a caller
// cannot take the result to be absolute.
std::wstring AbsolutePath(const std::wstring& path) {
  if (path.empty()) return path;
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD got = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (got == 0 || got >= needed) return path;
  full.resize(got);
  return full;
}
