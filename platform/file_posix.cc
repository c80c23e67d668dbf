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
#include "platform/file_backend.h"
#include "platform/file_open_mode.h"
#include "platform/os_error.h"
#include "platform/text.h"

// A 32-bit off_t would wrap positions past 2 GiB onto the start of the part.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

// The access bits are the system's own open(2) access modes.
static_assert(CFile::modeRead == O_RDONLY && CFile::modeWrite == O_WRONLY &&
                  CFile::modeReadWrite == O_RDWR && CFile::kAccessMask == O_ACCMODE,
              "CFile access bits differ from O_RDONLY, O_WRONLY, O_RDWR");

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

}  // namespace

namespace platform {

SystemFile::~SystemFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::unique_ptr<SystemFile> SystemFile::Open(const wchar_t* fileName, const OpenDecision& decision,
                                             const std::wstring& name, CFileException* error) {
  auto fail = [&](int err) {
    if (error != nullptr) *error = CFileException(CauseOfOsError(err), err, fileName);
    return nullptr;
  };
  switch (decision.refusal) {
    case OpenRefusal::kNone:
      break;
    case OpenRefusal::kAlreadyOpen:
      return fail(EBUSY);
    case OpenRefusal::kBadAccess:
      return fail(EINVAL);
  }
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
    return nullptr;
  }
  // Regular files never block; reads and writes go back to their usual kind.
  const int statusFlags = ::fcntl(fd, F_GETFL);
  if (statusFlags < 0 || ::fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  // Everything but deny-none keeps other openers out for as long as we hold it.
  if (decision.mode.sharing != FileSharing::kDenyNone) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      return fail(err);
    }
  }
  // Under our lock no other opener that locks writes the file: its length
  // changes only by our own writes.
  const bool ownsLength = decision.mode.sharing != FileSharing::kDenyNone;
  return std::unique_ptr<SystemFile>(
      new SystemFile(fd, name, static_cast<uint64_t>(st.st_size), ownsLength));
}

void SystemFile::Extended(uint64_t position, uint64_t count, bool ok) {
  if (!ok)
    lengthKnown_ = false;
  else if (lengthKnown_ && position + count > length_)
    length_ = position + count;
}

uint32_t SystemFile::ReadAt(uint64_t position, void* buffer, uint32_t count) const {
  auto* p = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(static_cast<int>(handle_), p + done, count - done,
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

std::string SystemFile::Identity() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) ThrowLastError();
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

void SystemFile::ThrowLastError() const {
  int err = errno;
  throw CFileException(CauseOfOsError(err), err, name_);
}

uint32_t SystemFile::Read(uint64_t position, void* buffer, uint32_t count) {
  return ReadAt(position, buffer, count);
}

void SystemFile::Write(uint64_t position, const void* buffer, uint32_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  const int fd = static_cast<int>(handle_);
  uint32_t done = 0;
  auto fail = [&](int err) {
    Extended(position, done, false);
    errno = err;
    ThrowLastError();
  };
  while (done < count) {
    ssize_t n = ::pwrite(fd, p + done, count - done, static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (n == 0) fail(ENOSPC);
    done += static_cast<uint32_t>(n);
  }
  Extended(position, done, true);
}

void SystemFile::WriteAt(uint64_t position, const void* buffer, uint32_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  // One call writes a small record; the loop only finishes what a signal
  // or a full disk cut short, rather than leaving it half written.
  while (done < count) {
    ssize_t n = ::pwrite(static_cast<int>(handle_), p + done, count - done,
                         static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Extended(position, done, false);
      ThrowLastError();
    }
    if (n == 0) {
      Extended(position, done, false);
      errno = ENOSPC;
      ThrowLastError();
    }
    done += static_cast<uint32_t>(n);
  }
  Extended(position, done, true);
}

void SystemFile::Flush() {
  if (::fsync(static_cast<int>(handle_)) != 0) ThrowLastError();
}

void SystemFile::SetLength(uint64_t length) {
  if (length > static_cast<uint64_t>(INT64_MAX)) {
    errno = EFBIG;
    ThrowLastError();
  }
  while (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) {
      lengthKnown_ = false;
      ThrowLastError();
    }
  }
  length_ = length;
  lengthKnown_ = ownsLength_;
}

uint64_t SystemFile::GetLength() const {
  if (lengthKnown_) return length_;
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) ThrowLastError();
  length_ = static_cast<uint64_t>(st.st_size);
  lengthKnown_ = ownsLength_;
  return length_;
}

void SystemFile::Close() {
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  // The lock goes with the descriptor.
  if (::close(fd) != 0 && errno != EINTR) ThrowLastError();
}

}  // namespace platform
