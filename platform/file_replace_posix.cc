// Durable replacement with POSIX calls: O_EXCL creation, fsync, rename(2),
// and an fsync of the folder so that the rename itself is on disk.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "platform/file_replace.h"
#include "platform/folder_flush.h"
#include "platform/temporary_name.h"

#ifdef PATCHER_FAULT_INJECTION
#include "platform/fault_injection.h"
// Test builds only: the armed call fails with EIO, and what reaches the
// temporary file, its rename and the folder flush are logged.
#define PATCHER_REPLACE_FAULT(call) ReplaceFault(platform::fault::IoCall::call)
#define PATCHER_REPLACE_RECORD(statement) (platform::fault::statement)
namespace {
bool ReplaceFault(platform::fault::IoCall call) {
  platform::fault::IoFailure how;
  if (!platform::fault::ShouldFailIo(call, &how)) return false;
  errno = EIO;
  return true;
}
}  // namespace
#else
#define PATCHER_REPLACE_FAULT(call) false
#define PATCHER_REPLACE_RECORD(statement) ((void)0)
#endif

namespace platform {

namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

bool WriteAll(int fd, const uint8_t* p, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int FsyncRetrying(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// A temporary left by a writer that was killed (a power cut, SIGKILL)
// between creating it and renaming it: after each replacement, files beside
// the target whose name is exactly one of ours, that are plain files with
// one name (never links: unlinkat does not follow them anyway) and were not
// written for an hour (no live writer), are removed.
void SweepStaleTemporaries(const std::filesystem::path& target) {
  const std::string targetName = target.filename().string();
  if (targetName.empty()) return;
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return;
  }
  constexpr time_t kStaleAfter = 60 * 60;
  const time_t now = ::time(nullptr);
  // Byte for byte on both sides: the names are compared, not shown.
  const auto wide = [](std::string_view bytes) {
    std::wstring w;
    for (const char c : bytes) w += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return w;
  };
  const std::wstring wideTarget = wide(targetName);
  while (const dirent* e = ::readdir(dir)) {
    if (!IsTemporaryNameFor(wide(e->d_name), wideTarget)) continue;
    struct stat st {};
    if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || now - st.st_mtime < kStaleAfter) continue;
    ::unlinkat(dirFd, e->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

bool IsFileExists(const std::error_code& error) {
  return error == std::errc::file_exists;
}

ReplaceResult ReplaceFileDurably(const std::filesystem::path& temp,
                                 const std::filesystem::path& target, const void* data,
                                 size_t size, bool executable) {
  // O_NOFOLLOW as well: a link planted under the name is refused, not followed.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        executable ? 0777 : 0666);
  if (fd < 0) return {ReplaceStep::kCreate, LastError()};

  auto fail = [&](ReplaceStep step) {
    const ReplaceResult result{step, LastError()};
    ::unlink(temp.c_str());
    return result;
  };
  if (!WriteAll(fd, static_cast<const uint8_t*>(data), size) || FsyncRetrying(fd) != 0) {
    ReplaceResult result = fail(ReplaceStep::kWrite);
    ::close(fd);
    return result;
  }
  if (::close(fd) != 0 && errno != EINTR) return fail(ReplaceStep::kWrite);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(ReplaceStep::kReplace);
  if (const std::error_code error = FlushFolder(target.parent_path()))
    return {ReplaceStep::kFlushFolder, error};
  SweepStaleTemporaries(target);
  return {};
}

StreamedReplacement::~StreamedReplacement() {
  if (open_) {
    ::close(static_cast<int>(handle_));
    ::unlink(temp_.c_str());
  }
}

ReplaceResult StreamedReplacement::Fail(ReplaceStep step) {
  const ReplaceResult result{step, LastError()};
  if (open_) {
    ::close(static_cast<int>(handle_));
    ::unlink(temp_.c_str());
    open_ = false;
  }
  return result;
}

ReplaceResult StreamedReplacement::Create(const std::filesystem::path& temp, bool executable) {
  if (PATCHER_REPLACE_FAULT(kOpen)) return {ReplaceStep::kCreate, LastError()};
  const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        executable ? 0777 : 0666);
  if (fd < 0) return {ReplaceStep::kCreate, LastError()};
  temp_ = temp;
  handle_ = fd;
  open_ = true;
  return {};
}

ReplaceResult StreamedReplacement::Write(const void* data, size_t size) {
  if (!open_) return {ReplaceStep::kWrite, std::make_error_code(std::errc::bad_file_descriptor)};
#ifdef PATCHER_FAULT_INJECTION
  const off_t position = ::lseek(static_cast<int>(handle_), 0, SEEK_CUR);
#endif
  if (PATCHER_REPLACE_FAULT(kWrite) ||
      !WriteAll(static_cast<int>(handle_), static_cast<const uint8_t*>(data), size))
    return Fail(ReplaceStep::kWrite);
  PATCHER_REPLACE_RECORD(RecordWrite(temp_.wstring(), static_cast<uint64_t>(position), data,
                                     static_cast<uint32_t>(size)));
  return {};
}

bool StreamedReplacement::ReadBack(uint64_t offset, void* buffer, size_t size) {
  auto* p = static_cast<uint8_t*>(buffer);
  if (open_ && PATCHER_REPLACE_FAULT(kRead)) return false;
  while (open_ && size > 0) {
    const ssize_t n = ::pread(static_cast<int>(handle_), p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return open_;
}

ReplaceResult StreamedReplacement::Commit(const std::filesystem::path& target) {
  if (!open_) return {ReplaceStep::kWrite, std::make_error_code(std::errc::bad_file_descriptor)};
  if (PATCHER_REPLACE_FAULT(kFlush) || FsyncRetrying(static_cast<int>(handle_)) != 0)
    return Fail(ReplaceStep::kWrite);
  PATCHER_REPLACE_RECORD(RecordFlush(temp_.wstring()));
  open_ = false;
  if (::close(static_cast<int>(handle_)) != 0 && errno != EINTR) {
    const ReplaceResult result{ReplaceStep::kWrite, LastError()};
    ::unlink(temp_.c_str());
    return result;
  }
  if (PATCHER_REPLACE_FAULT(kRename) || ::rename(temp_.c_str(), target.c_str()) != 0) {
    const ReplaceResult result{ReplaceStep::kReplace, LastError()};
    ::unlink(temp_.c_str());
    return result;
  }
  PATCHER_REPLACE_RECORD(RecordRename(temp_.wstring(), target.wstring()));
  if (PATCHER_REPLACE_FAULT(kFolderFlush)) return {ReplaceStep::kFlushFolder, LastError()};
#ifdef PATCHER_FAULT_INJECTION
  if (const int error = platform::fault::FolderFlushFailure())
    return {ReplaceStep::kFlushFolder, {error, std::generic_category()}};
#endif
  if (const std::error_code error = FlushFolder(target.parent_path()))
    return {ReplaceStep::kFlushFolder, error};
  PATCHER_REPLACE_RECORD(RecordFolderFlush(target.parent_path().wstring()));
  SweepStaleTemporaries(target);
  return {};
}

}  // namespace platform

