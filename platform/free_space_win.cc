/*
 * Asks Windows for the bytes this caller may still write where the folder lies, then for the
 * cluster size at the root of its volume. Failure of the first question alone gives nullopt.
 */
#include <windows.h>

#include "platform/free_space.h"
#include "platform/long_path.h"

namespace platform {

std::optional<FreeSpace> FreeSpaceOf(const std::wstring& folder) {
  const std::wstring name = LongPathForm(folder.empty() ? L"." : folder);
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(name.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  FreeSpace space{available.QuadPart, 4096};
  // The cluster size is the volume's: asked of its root.
  wchar_t root[MAX_PATH];
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  // The order matters: `root` is filled by the first call. If any test fails, the unit stays 4096;
  // 8 sectors of 512 bytes give the same figure.
  if (::GetVolumePathNameW(name.c_str(), root, MAX_PATH) &&
      ::GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters) &&
      sectorsPerCluster != 0 && bytesPerSector != 0)
    space.unit = uint64_t{sectorsPerCluster} * bytesPerSector;
  return space;
}

}  // namespace platform
