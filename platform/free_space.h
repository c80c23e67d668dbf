// The space left on the file system that holds a folder, for a dry run to
// foresee a run that the disk is too small for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct [[nodiscard]] FreeSpace {
  uint64_t bytes = 0;  // what this process may still write
  uint64_t unit = 1;   // the size that files grow by on the disk
};

// The file system of `folder` (empty: the current folder). POSIX: statvfs's
// f_bavail * f_frsize, in units of f_frsize. Windows: GetDiskFreeSpaceExW's
// bytes free to the caller, in units of the volume's cluster. Nullopt when
// the system cannot say.
std::optional<FreeSpace> FreeSpaceOf(const std::wstring& folder);

}  // namespace platform
