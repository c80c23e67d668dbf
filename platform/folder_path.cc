/*
 * Both functions cut a path at its last separator by its text alone, without asking the file
 * system.
 */
#include "platform/folder_path.h"

namespace platform {

std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"/\\");
  if (slash == std::wstring::npos)
    return path.size() >= 2 && path[1] == L':' ? path.substr(0, 2) : L".";
  // "C:\a" has its slash at index 2, so "C:\" is kept.
  const bool root = slash == 0 || (slash == 2 && path[1] == L':');
  return path.substr(0, root ? slash + 1 : slash);
}

std::wstring FileNameOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace platform
