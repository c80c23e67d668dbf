// Errors raised by the platform layer. Archive and run code never catch
// them; only the run driver turns them into one message. They are standard
// exceptions, so that a driver catches every failure in one handler.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class CException : public std::exception {
 public:
  // A one-line description for the console, plain ASCII.
  virtual std::wstring GetErrorMessage() const = 0;
  // The same description, UTF-8.
  const char* what() const noexcept override;

 private:
  mutable std::string m_what;  // filled on the first what()
};

class CFileException : public CException {
 public:
  enum Cause {
    none = 0,
    generic,
    fileNotFound,
    accessDenied,
    sharingViolation,
    diskFull,
    endOfFile,
    badSeek,
    hardIO,
    invalidFile,  // not a regular file: a pipe, device or socket
  };

  CFileException() = default;
  CFileException(Cause cause, int64_t osError, std::wstring fileName)
      : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName)) {}

  // "<file>: <system's reason>".
  std::wstring GetErrorMessage() const override;

  Cause m_cause = none;
  int64_t m_lOsError = 0;  // errno on POSIX, GetLastError() on Windows
  std::wstring m_strFileName;
};

// The one out-of-memory error: our heap buffers and the decoders' state
// raise it, and a std::bad_alloc (the standard library's containers) is
// reported as one of unknown size (0 requested).
class CMemoryException : public CException {
 public:
  explicit CMemoryException(uint64_t requested = 0) : m_nRequested(requested) {}
  std::wstring GetErrorMessage() const override;
  uint64_t m_nRequested;
};

// Out of memory, whichever way it was raised.
bool IsOutOfMemory(const std::exception& error) noexcept;

// The console message for any error a driver caught: a CException's own,
// std::bad_alloc's as a CMemoryException's, otherwise what() as text.
std::wstring ErrorMessageOf(const std::exception& error);

// The system's own text for an OS error code, ASCII where possible.
std::wstring OsErrorText(int64_t osError);
