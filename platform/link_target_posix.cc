// Following a chain of symbolic links with lstat and readlink, one step at
// a time, so that a link whose end does not exist still names that end.
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "platform/link_target.h"

namespace platform {

namespace {

// As many links as the kernel follows before it gives ELOOP.
constexpr int kMostLinks = 40;

}  // namespace

std::optional<std::filesystem::path> LinkTargetOf(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  for (int hop = 0; hop <= kMostLinks; ++hop) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(at, ec);
    if (ec) return std::nullopt;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> StandardOutputFile() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Linux names an open descriptor's file in /proc; elsewhere nothing does.
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::read_symlink("/proc/self/fd/1", ec);
  if (ec || !file.is_absolute()) return std::nullopt;
  return file;
}

}  // namespace platform
