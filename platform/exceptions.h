// Errors raised by the platform layer. Archive and run code never catch
// them; only the run driver turns them into one message.
#pragma once

#include <cstdint>
#include <string>

class CException {
 public:
  virtual ~CException() = default;
  // A one-line description for the console, plain ASCII.
  virtual std::wstring GetErrorMessage() const = 0;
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

class CMemoryException : public CException {
 public:
  explicit CMemoryException(uint64_t requested = 0) : m_nRequested(requested) {}
  std::wstring GetErrorMessage() const override;
  uint64_t m_nRequested;
};

// The system's own text for an OS error code, ASCII where possible.
std::wstring OsErrorText(int64_t osError);
