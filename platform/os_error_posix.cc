// errno values as CFileException causes, and their text.
#include <cerrno>
#include <cstring>

#include "platform/os_error.h"
#include "platform/text.h"

CFileException::Cause CauseOfOsError(int64_t osError) {
  switch (static_cast<int>(osError)) {
    case ENOENT:
    case ENOTDIR:
      return CFileException::fileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP:  // a link where O_NOFOLLOW refuses one
      return CFileException::accessDenied;
    // A non-blocking flock reports a lock held by someone else with this code.
    case EWOULDBLOCK:
      return CFileException::sharingViolation;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return CFileException::diskFull;
    // lseek gives EINVAL for an offset that would be negative and ESPIPE for a pipe; EINVAL from
    // other calls lands here too.
    case EINVAL:
    case ESPIPE:
      return CFileException::badSeek;
    case EIO:
      return CFileException::hardIO;
    default:
      return CFileException::generic;
  }
}

std::wstring OsErrorText(int64_t osError) {
  // Bytes of the message that are not UTF-8 become escape units, so the conversion cannot fail.
  return Utf8ToWide(std::strerror(static_cast<int>(osError)));
}
