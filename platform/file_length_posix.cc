// CFile::SetLength on POSIX descriptors.
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"

#ifdef PATCHER_FAULT_INJECTION
#include "platform/fault_injection.h"
#define PATCHER_IO_FAULT(call, how) \
  platform::fault::ShouldFailIo(platform::fault::IoCall::call, &(how))
#else
// Uses `how` to avoid an unused-variable warning and yields false, so the guarded branch never
// runs.
#define PATCHER_IO_FAULT(call, how) ((void)(how), false)
#endif

#ifdef PATCHER_FAULT_INJECTION
using platform::fault::IoFailure;
#else
namespace {
enum class IoFailure { kError, kShortRead };
}
#endif

void CFile::SetLength(uint64_t length) {
  if (m_pOverlay) return OverlaySetLength(length);
  // Resizing is a write: a fault there fails it the way a full disk would.
  if (IoFailure how{}; PATCHER_IO_FAULT(kWrite, how)) {
    errno = EIO;
    ThrowLastError();
  }
  // off_t is signed: a larger length would turn negative in the cast below.
  if (length > static_cast<uint64_t>(INT64_MAX)) {
    errno = EFBIG;
    ThrowLastError();
  }
  // A signal can interrupt the call, so EINTR alone repeats it.
  while (::ftruncate(static_cast<int>(m_hFile), static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) ThrowLastError();
  }
#ifdef PATCHER_FAULT_INJECTION
  // Reached only once the resize has succeeded.
  platform::fault::RecordSetLength(m_strFileName, length);
#endif
}
