// Following links with the system itself: a handle opened through every
// reparse point, and its final path.
#include <windows.h>

#include <string>

#include "platform/final_path_win.h"
#include "platform/link_target.h"

namespace platform {

std::optional<std::wstring> FinalPathOfHandle(HANDLE handle) {
  std::wstring name(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    if (length < name.size()) {
      name.resize(length);
      // "\\?\C:\..." and "\\?\UNC\server\..." as the ordinary paths they are.
      if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + name.substr(8);
      if (name.rfind(L"\\\\?\\", 0) == 0 && name.size() >= 6 && name[5] == L':')
        return name.substr(4);
      return name;
    }
    name.resize(length);  // the length needed, with the terminator
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> LinkTargetOf(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return path;  // nothing there
  // No access asked: the name only, past any sharing mode.
  const HANDLE file =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // A link whose end cannot be opened tells nothing of where it leads; a
    // plain file is where it is.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return std::nullopt;
    return path;
  }
  const std::optional<std::wstring> final = FinalPathOfHandle(file);
  ::CloseHandle(file);
  if (!final) return std::nullopt;
  return std::filesystem::path(*final);
}

std::optional<std::filesystem::path> StandardOutputFile() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || ::GetFileType(out) != FILE_TYPE_DISK)
    return std::nullopt;
  const std::optional<std::wstring> final = FinalPathOfHandle(out);
  if (!final) return std::nullopt;
  return std::filesystem::path(*final);
}

}  // namespace platform
