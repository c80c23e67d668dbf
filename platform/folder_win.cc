// Folder operations on Windows.
#include <windows.h>

#include "platform/folder.h"
#include "platform/os_error.h"

void RemoveFile(const std::wstring& path) {
  if (!::DeleteFileW(path.c_str())) {
    const DWORD err = ::GetLastError();
    // A file that is already gone counts as removed, but a missing folder in the path gives
    // ERROR_PATH_NOT_FOUND and still throws.
    if (err != ERROR_FILE_NOT_FOUND) throw CFileException(CauseOfOsError(err), err, path);
  }
}

// NTFS logs its folder changes itself; there is nothing to flush.
void FlushFolderOf(const std::wstring& /*path*/) {}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled out
  // as well.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsNonFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  // A path that cannot be queried is neither folder nor non-folder, so this is not the negation of
  // IsFolder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool SetCurrentFolder(const std::wstring& path) {
  return ::SetCurrentDirectoryW(path.c_str()) != 0;
}
