#include <windows.h>

#include "platform/file_creation.h"

bool CouldCreateFile(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"/\\");
  std::wstring folder = slash == std::wstring::npos ? L"." : path.substr(0, slash + 1);
  // Opening the folder itself, asking only for the right to add a file.
  HANDLE h = ::CreateFileW(folder.c_str(), FILE_ADD_FILE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}
