/*
 * Turns the platform layer's exceptions, and standard ones, into the one-line messages a driver
 * prints.
 */
#include "platform/exceptions.h"

#include <new>

#include "platform/text.h"

const char* CException::what() const noexcept {
  try {
    // Kept in the object because the caller gets a bare pointer, which must outlive this call.
    if (m_what.empty()) m_what = WideToUtf8(GetErrorMessage());
    return m_what.c_str();
  } catch (...) {
    // A literal needs no allocation, and an exception leaving a noexcept function would end the
    // program.
    return "error (no memory to describe it)";
  }
}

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

bool IsOutOfMemory(const std::exception& error) noexcept {
  return dynamic_cast<const CMemoryException*>(&error) != nullptr ||
         dynamic_cast<const std::bad_alloc*>(&error) != nullptr;
}

std::wstring ErrorMessageOf(const std::exception& error) {
  // Tested first, so that a CMemoryException keeps its own requested size instead of the 0 given
  // below.
  if (const auto* own = dynamic_cast<const CException*>(&error)) return own->GetErrorMessage();
  if (IsOutOfMemory(error)) return CMemoryException().GetErrorMessage();
  return Utf8ToWide(error.what());
}
