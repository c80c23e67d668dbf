// A folder's fsync.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folder_flush.h"

namespace platform {

std::error_code FlushFolder(const std::filesystem::path& folder) {
  // O_DIRECTORY makes the open fail when the name is not a folder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code error;
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // `error` is filled before close, which may change errno; the two tolerated codes leave it
  // empty, meaning success.
  if (rc != 0 && errno != EINVAL && errno != ENOTSUP) error = {errno, std::generic_category()};
  ::close(fd);
  return error;
}

}  // namespace platform
