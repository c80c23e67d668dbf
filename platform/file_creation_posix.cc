/*
 * Cuts the last component off the path and asks about the folder that is left.
 */
#include <fcntl.h>
#include <unistd.h>

#include "platform/file_creation.h"
#include "platform/text.h"

bool CouldCreateFile(const std::wstring& path) {
  const std::string name = WideToUtf8(path);
  const size_t slash = name.find_last_of('/');
  // "a" gives ".", "/a" gives "/", and "/d/a" gives "/d".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}
