#include <windows.h>

#include "platform/long_path.h"

namespace platform {

std::wstring LongPathForm(const std::wstring& path) {
  if (path.empty() || path.rfind(L"\\\\?\\", 0) == 0) return path;
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD got = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (got == 0 || got >= needed) return path;
  full.resize(got);
  const std::wstring longForm = LongFormOfFullPath(full);
  // Short enough as it was: the name the caller gave, relative or not.
  return longForm == full ? path : longForm;
}

}  // namespace platform
