#include <windows.h>

#include "platform/file_identity.h"
#include "platform/long_path.h"

namespace platform {

std::string IdentityAtPath(const std::wstring& path, LinkAtName link) {
  // Attributes only: no share mode of another holder, ours included, stands
  // in the way.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (link == LinkAtName::kIsItself) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  const HANDLE h = ::CreateFileW(LongPathForm(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL known = ::GetFileInformationByHandle(h, &info);
  ::CloseHandle(h);
  if (!known) return {};
  // As SystemFile::Identity gives it for the open file.
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) +
         ":" + std::to_string(info.nFileIndexLow);
}

bool NameRefersTo(const std::wstring& path, const CFile& file, LinkAtName link) {
  const std::string named = IdentityAtPath(path, link);
  return !named.empty() && named == file.Identity();
}

}  // namespace platform
