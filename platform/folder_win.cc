// Folder operations on Windows.
#include <windows.h>

#include "platform/folder.h"
#include "platform/os_error.h"

void RemoveFile(const std::wstring& path) {
  if (!::DeleteFileW(path.c_str())) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_NOT_FOUND) throw CFileException(CauseOfOsError(err), err, path);
  }
}

// NTFS logs its folder changes itself; there is nothing to flush.
void FlushFolderOf(const std::wstring& /*path*/) {}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsNonFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool SetCurrentFolder(const std::wstring& path) {
  return ::SetCurrentDirectoryW(path.c_str()) != 0;
}

std::wstring CurrentFolder() {
  const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return {};
  std::wstring folder(needed, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(needed, folder.data());
  if (got == 0 || got >= needed) return {};
  folder.resize(got);
  return folder;
}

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
