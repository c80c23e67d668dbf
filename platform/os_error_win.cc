// Windows error codes as CFileException causes, and their text.
#include <windows.h>

#include <string>

#include "platform/os_error.h"

// Several codes share one cause, so a caller that needs the exact reason must keep the code as
// well. A code not listed here becomes generic.
CFileException::Cause CauseOfOsError(int64_t osError) {
  switch (static_cast<DWORD>(osError)) {
    case ERROR_FILE_NOT_FOUND:
    // A missing folder, a malformed name and an absent drive or server all count as the file not
    // being found.
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return CFileException::fileNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return CFileException::accessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return CFileException::sharingViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return CFileException::diskFull;
    case ERROR_HANDLE_EOF:
      return CFileException::endOfFile;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_SEEK_ON_DEVICE:
      return CFileException::badSeek;
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
      return CFileException::hardIO;
    default:
      return CFileException::generic;
  }
}

// Gives one line of printable ASCII that is never empty, without final full stops or spaces.
std::wstring OsErrorText(int64_t osError) {
  const auto code = static_cast<DWORD>(osError);
  // No insert arguments are passed, so placeholders such as %1 must be left alone; the width mask
  // drops the message's own line breaks.
  const DWORD flags =
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  wchar_t buffer[512];
  // English first: the console text is ASCII, and other languages need not be.
  DWORD n = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           buffer, 512, nullptr);
  // Language 0 lets the system choose one it has, when the English text is not installed.
  if (n == 0) n = FormatMessageW(flags, nullptr, code, 0, buffer, 512, nullptr);
  // If both lookups failed, n is 0 and the text stays empty until the numbered fallback at the
  // end.
  std::wstring text(buffer, n);
  // Trimmed before the replacement below, which would turn a trailing line break into question
  // marks.
  while (!text.empty() && (text.back() == L' ' || text.back() == L'.' || text.back() == L'\r' ||
                           text.back() == L'\n'))
    text.pop_back();
  // Works on UTF-16 units, so a character stored as a surrogate pair becomes two question marks.
  for (wchar_t& c : text) {
    if (c < 0x20 || c > 0x7E) c = L'?';
  }
  if (text.empty()) return L"Windows error " + std::to_wstring(code);
  return text;
}
