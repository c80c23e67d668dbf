// Folder operations on Windows.
#include <windows.h>

#include "platform/folder.h"

namespace {

CFileException ErrorFor(DWORD err, const std::wstring& path) {
  const auto cause = err == ERROR_ACCESS_DENIED       ? CFileException::accessDenied
                     : err == ERROR_SHARING_VIOLATION ? CFileException::sharingViolation
                     : err == ERROR_PATH_NOT_FOUND    ? CFileException::fileNotFound
                     : err == ERROR_DISK_FULL         ? CFileException::diskFull
                                                      : CFileException::generic;
  return CFileException(cause, err, path);
}

}  // namespace

void RemoveFile(const std::wstring& path) {
  if (!::DeleteFileW(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
    throw ErrorFor(::GetLastError(), path);
}

// NTFS logs its directory changes itself; there is nothing to flush.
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
