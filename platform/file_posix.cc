// CFile on POSIX descriptors. Exclusive sharing is a non-blocking flock(2)
// lock, which holds against every other open of the file that also locks
// (platform/file.h says what that means for each sharing mode).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/file_open_mode.h"
#include "platform/file_overlay.h"
#include "platform/text.h"

// A 32-bit off_t would wrap positions past 2 GiB onto the start of the part.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

// The access bits are the system's own open(2) access modes.
static_assert(CFile::modeRead == O_RDONLY && CFile::modeWrite == O_WRONLY &&
                  CFile::modeReadWrite == O_RDWR && CFile::kAccessMask == O_ACCMODE,
              "CFile access bits differ from O_RDONLY, O_WRONLY, O_RDWR");

#ifdef PATCHER_FAULT_INJECTION
#include "platform/fault_injection.h"
// Test builds only: the armed call fails as the OS would make it fail.
#define PATCHER_IO_FAULT(call, how) \
  platform::fault::ShouldFailIo(platform::fault::IoCall::call, &(how))
// And it logs what reached each file, for building power-loss states.
#define PATCHER_IO_POSITION(fd) ::lseek(fd, 0, SEEK_CUR)
#define PATCHER_IO_RECORD_WRITE(position, bytes, count) \
  platform::fault::RecordWrite(m_strFileName, static_cast<uint64_t>(position), bytes, count)
#define PATCHER_IO_RECORD_FLUSH() platform::fault::RecordFlush(m_strFileName)
#else
#define PATCHER_IO_FAULT(call, how) ((void)(how), false)
#define PATCHER_IO_POSITION(fd) off_t{0}
#define PATCHER_IO_RECORD_WRITE(position, bytes, count) ((void)(position))
#define PATCHER_IO_RECORD_FLUSH() ((void)0)
#endif

namespace {

constexpr int AccessOf(platform::FileAccess access) {
  switch (access) {
    case platform::FileAccess::kRead:
      return O_RDONLY;
    case platform::FileAccess::kWrite:
      return O_WRONLY;
    case platform::FileAccess::kReadWrite:
      return O_RDWR;
  }
  return O_RDONLY;
}

CFileException::Cause CauseOf(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return CFileException::fileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP:  // a link where O_NOFOLLOW refuses one
      return CFileException::accessDenied;
    case EWOULDBLOCK:
      return CFileException::sharingViolation;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return CFileException::diskFull;
    case EINVAL:
    case ESPIPE:
      return CFileException::badSeek;
    case EIO:
      return CFileException::hardIO;
    default:
      return CFileException::generic;
  }
}

}  // namespace

#ifdef PATCHER_FAULT_INJECTION
using platform::fault::IoFailure;
#else
enum class IoFailure { kError, kShortRead };
#endif

std::wstring OsErrorText(int64_t osError) {
  return Utf8ToWide(std::strerror(static_cast<int>(osError)));
}

CFile::CFile() = default;

CFile::~CFile() {
  if (IsOpen()) ::close(static_cast<int>(m_hFile));
}

bool CFile::Open(const wchar_t* fileName, uint32_t openFlags, CFileException* error) {
  auto fail = [&](int err) {
    if (error != nullptr) *error = CFileException(CauseOf(err), err, fileName);
    return false;
  };
  const platform::OpenDecision decision = platform::DecideOpen(IsOpen(), openFlags);
  switch (decision.refusal) {
    case platform::OpenRefusal::kNone:
      break;
    case platform::OpenRefusal::kAlreadyOpen:
      return fail(EBUSY);
    case platform::OpenRefusal::kBadAccess:
      return fail(EINVAL);
  }
  if (IoFailure how{}; PATCHER_IO_FAULT(kOpen, how)) return fail(EIO);

  const std::string path = WideToUtf8(fileName);
  // Without O_NONBLOCK, opening a FIFO waits for its other end forever.
  int flags = AccessOf(decision.mode.access) | O_CLOEXEC | O_NONBLOCK;
  if (decision.mode.noFollow) flags |= O_NOFOLLOW;
  // O_EXCL: a name that exists in any form, a dangling link too, is refused.
  if (decision.mode.create) flags |= O_CREAT | O_EXCL;
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return fail(errno);

  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    if (error != nullptr) *error = CFileException(CFileException::invalidFile, 0, fileName);
    return false;
  }
  // Regular files never block; reads and writes go back to their usual kind.
  const int statusFlags = ::fcntl(fd, F_GETFL);
  if (statusFlags < 0 || ::fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  // Everything but deny-none keeps other openers out for as long as we hold it.
  if (decision.mode.sharing != platform::FileSharing::kDenyNone) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      return fail(err);
    }
  }
  m_hFile = fd;
  m_strFileName = fileName;
  AttachOverlay(decision.mode.writes());
  return true;
}

uint32_t CFile::SystemReadAt(uint64_t position, void* buffer, uint32_t count) const {
  auto* p = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(static_cast<int>(m_hFile), p + done, count - done,
                        static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowLastError();
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

std::string CFile::SystemIdentity() const {
  struct stat st {};
  if (::fstat(static_cast<int>(m_hFile), &st) != 0) ThrowLastError();
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

void CFile::ThrowLastError() const {
  int err = errno;
  throw CFileException(CauseOf(err), err, m_strFileName);
}

uint64_t CFile::Seek(int64_t offset, uint32_t from) {
  if (m_pOverlay) return OverlaySeek(offset, from);
  if (IoFailure how{}; PATCHER_IO_FAULT(kSeek, how)) {
    errno = EIO;
    ThrowLastError();
  }
  int whence = from == begin ? SEEK_SET : from == end ? SEEK_END : SEEK_CUR;
  off_t pos = ::lseek(static_cast<int>(m_hFile), static_cast<off_t>(offset), whence);
  if (pos < 0) ThrowLastError();
  return static_cast<uint64_t>(pos);
}

uint32_t CFile::Read(void* buffer, uint32_t count) {
  if (m_pOverlay) return OverlayRead(buffer, count);
  auto* p = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  if (IoFailure how{}; PATCHER_IO_FAULT(kRead, how)) {
    if (how != IoFailure::kShortRead) {
      errno = EIO;
      ThrowLastError();
    }
    count /= 2;
  }
  while (done < count) {
    ssize_t n = ::read(static_cast<int>(m_hFile), p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowLastError();
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

void CFile::Write(const void* buffer, uint32_t count) {
  if (m_pOverlay) return OverlayWrite(buffer, count);
  const auto* p = static_cast<const uint8_t*>(buffer);
  const int fd = static_cast<int>(m_hFile);
  const off_t start = PATCHER_IO_POSITION(fd);
  uint32_t done = 0;
  // What got written is logged even when the rest fails.
  auto fail = [&](int err) {
    PATCHER_IO_RECORD_WRITE(start, p, done);
    errno = err;
    ThrowLastError();
  };
  // A disk that fills up takes part of the write, then refuses the rest.
  bool diskFull = false;
  if (IoFailure how{}; PATCHER_IO_FAULT(kWrite, how)) {
    diskFull = true;
    count /= 2;
  }
  while (done < count) {
    ssize_t n = ::write(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (n == 0) fail(ENOSPC);
    done += static_cast<uint32_t>(n);
  }
  if (diskFull) fail(ENOSPC);
  PATCHER_IO_RECORD_WRITE(start, p, done);
}

void CFile::WriteAt(uint64_t position, const void* buffer, uint32_t count) {
  if (m_pOverlay) return OverlayWriteAt(position, buffer, count);
  // An in-place overwrite inside one sector allocates nothing and is copied
  // whole: when it fails, it fails before writing.
  if (IoFailure how{}; PATCHER_IO_FAULT(kWrite, how)) {
    errno = EIO;
    ThrowLastError();
  }
  const auto* p = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  // One call writes a small record; the loop only finishes what a signal
  // or a full disk cut short, rather than leaving it half written.
  while (done < count) {
    ssize_t n = ::pwrite(static_cast<int>(m_hFile), p + done, count - done,
                         static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowLastError();
    }
    if (n == 0) {
      errno = ENOSPC;
      ThrowLastError();
    }
    done += static_cast<uint32_t>(n);
  }
  PATCHER_IO_RECORD_WRITE(position, p, done);
}

void CFile::Flush() {
  if (m_pOverlay) return;  // nothing of a dry run goes to the disk
  if (IoFailure how{}; PATCHER_IO_FAULT(kFlush, how)) {
    errno = EIO;
    ThrowLastError();
  }
  if (::fsync(static_cast<int>(m_hFile)) != 0) ThrowLastError();
  PATCHER_IO_RECORD_FLUSH();
}

void CFile::SetLength(uint64_t length) {
  if (m_pOverlay) return OverlaySetLength(length);
  if (IoFailure how{}; PATCHER_IO_FAULT(kSetLength, how)) {
    errno = EIO;
    ThrowLastError();
  }
  if (length > static_cast<uint64_t>(INT64_MAX)) {
    errno = EFBIG;
    ThrowLastError();
  }
  while (::ftruncate(static_cast<int>(m_hFile), static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) ThrowLastError();
  }
#ifdef PATCHER_FAULT_INJECTION
  platform::fault::RecordSetLength(m_strFileName, length);
#endif
}

uint64_t CFile::GetLength() const {
  if (m_pOverlay) return m_pOverlay->Length();
  if (IoFailure how{}; PATCHER_IO_FAULT(kLength, how)) {
    errno = EIO;
    ThrowLastError();
  }
  struct stat st {};
  if (::fstat(static_cast<int>(m_hFile), &st) != 0) ThrowLastError();
  return static_cast<uint64_t>(st.st_size);
}

void CFile::Close() {
  if (!IsOpen()) return;
  m_pOverlay.reset();
  int fd = static_cast<int>(m_hFile);
  m_hFile = kInvalidHandle;
  if (IoFailure how{}; PATCHER_IO_FAULT(kClose, how)) {
    ::close(fd);
    errno = EIO;
    ThrowLastError();
  }
  // The lock goes with the descriptor.
  if (::close(fd) != 0 && errno != EINTR) ThrowLastError();
}

void CFile::Abort() noexcept {
  if (!IsOpen()) return;
  m_pOverlay.reset();
  ::close(static_cast<int>(m_hFile));
  m_hFile = kInvalidHandle;
}
