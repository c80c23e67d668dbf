/*
 * Measures free space through statvfs, naming the folder in UTF-8 bytes.
 */
#include <sys/statvfs.h>

#include "platform/free_space.h"
#include "platform/text.h"

namespace platform {

std::optional<FreeSpace> FreeSpaceOf(const std::wstring& folder) {
  struct statvfs fs {};
  const std::string name = folder.empty() ? "." : WideToUtf8(folder);
  if (::statvfs(name.c_str(), &fs) != 0 || fs.f_frsize == 0) return std::nullopt;
  // Widened before multiplying, so the product is 64-bit even where the block count is not.
  return FreeSpace{uint64_t{fs.f_bavail} * fs.f_frsize, fs.f_frsize};
}

}  // namespace platform
