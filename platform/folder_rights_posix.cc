// Folder rights on POSIX, as the kernel judges them for this process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folder_path.h"
#include "platform/folder_rights.h"
#include "platform/text.h"

namespace platform {

namespace {

// In a sticky folder only the file's owner, the folder's or the superuser
// may remove a name; a file that is not there yet will be ours.
bool StickyAllowsRemoval(const std::string& folder, const std::string& file) {
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) return false;
  if ((dir.st_mode & S_ISVTX) == 0) return true;
  struct stat own {};
  if (::lstat(file.c_str(), &own) != 0) return true;
  const uid_t me = ::geteuid();
  return me == 0 || me == own.st_uid || me == dir.st_uid;
}

}  // namespace

FolderRights RightsInFolderOf(const std::wstring& path) {
  const std::string file = WideToUtf8(path);
  const std::string folder = WideToUtf8(FolderOf(path));
  FolderRights rights;
  const bool writable = ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  rights.addName = writable;
  rights.removeName = writable && StickyAllowsRemoval(folder, file);
  // The folder's flush opens it for reading first.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  rights.flush = fd >= 0;
  if (fd >= 0) ::close(fd);
  return rights;
}

}  // namespace platform
