#include "platform/exceptions.h"

std::wstring CFileException::GetErrorMessage() const {
  std::wstring reason;
  switch (m_cause) {
    case endOfFile:
      reason = L"unexpected end of file";
      break;
    case invalidFile:
      reason = L"not a regular file";
      break;
    default:
      reason = m_lOsError != 0 ? OsErrorText(m_lOsError) : L"file error";
      break;
  }
  return m_strFileName + L": " + reason;
}

std::wstring CMemoryException::GetErrorMessage() const {
  return L"out of memory (" + std::to_wstring(m_nRequested) + L" bytes requested)";
}
