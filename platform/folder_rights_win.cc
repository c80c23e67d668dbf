// Folder rights on Windows: the folder opened for just the right asked.
#include <windows.h>

#include "platform/folder_path.h"
#include "platform/folder_rights.h"
#include "platform/long_path.h"

namespace platform {

namespace {

bool FolderGrants(const std::wstring& folder, DWORD right) {
  const HANDLE h = ::CreateFileW(LongPathForm(folder).c_str(), right,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

}  // namespace

FolderRights RightsInFolderOf(const std::wstring& path) {
  const std::wstring folder = FolderOf(path);
  FolderRights rights;
  rights.addName = FolderGrants(folder, FILE_ADD_FILE);
  rights.removeName = FolderGrants(folder, FILE_DELETE_CHILD);
  rights.flush = true;  // NTFS logs its folder changes itself
  return rights;
}

}  // namespace platform
