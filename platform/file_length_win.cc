// CFile::SetLength on Win32 handles.
#include <windows.h>

#include "platform/file.h"

void CFile::SetLength(uint64_t length) {
  if (m_pOverlay) return OverlaySetLength(length);
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(length);
  const HANDLE h = reinterpret_cast<HANDLE>(m_hFile);
  // SetEndOfFile cuts or extends at the current position, so the pointer must move first; it stays
  // at the new end.
  if (!::SetFilePointerEx(h, distance, nullptr, FILE_BEGIN) || !::SetEndOfFile(h))
    ThrowLastError();
}
