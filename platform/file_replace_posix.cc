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
#include "platform/file_system.h"
#include "platform/folder_flush.h"
#include "platform/temporary_name.h"

namespace platform {

namespace {

// Reads errno, so it must run before any other call that could overwrite it. With the generic
// category, EEXIST compares equal to `std::errc::file_exists` in IsFileExists.
std::error_code LastError() { return {errno, std::generic_category()}; }

// write(2) may take fewer bytes than asked, so the loop goes on from where it stopped. On false,
// errno holds the reason for the caller's LastError.
bool WriteAll(int fd, const uint8_t* p, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // A return of 0 sets no errno; without this the caller would report a stale reason.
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

bool IsFileExists(const std::error_code& error) { return error == std::errc::file_exists; }

ReplaceResult ReplaceFileDurably(const std::filesystem::path& temp,
                                 const std::filesystem::path& target, const void* data, size_t size,
                                 bool executable) {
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

namespace {

// The temporary file of a streamed replacement, on a descriptor.
class SystemReplacementFile final : public ReplacementFile {
 public:
  SystemReplacementFile(std::filesystem::path temp, int fd) : temp_(std::move(temp)), fd_(fd) {}

  ~SystemReplacementFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(temp_.c_str());
  }

  std::error_code Write(const void* data, size_t size) override {
    if (!WriteAll(fd_, static_cast<const uint8_t*>(data), size)) return LastError();
    return {};
  }

  bool ReadBack(uint64_t offset, void* buffer, size_t size) override {
    auto* p = static_cast<uint8_t*>(buffer);
    while (size > 0) {
      const ssize_t n = ::pread(fd_, p, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      offset += static_cast<uint64_t>(n);
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  std::error_code Flush() override {
    if (FsyncRetrying(fd_) != 0) return LastError();
    return {};
  }

  std::error_code Close() override {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return LastError();
    return {};
  }

  std::error_code Rename(const std::filesystem::path& target) override {
    if (::rename(temp_.c_str(), target.c_str()) != 0) return LastError();
    renamed_ = true;
    return {};
  }

  std::error_code FlushFolder(const std::filesystem::path& target) override {
    return platform::FlushFolder(target.parent_path());
  }

  void SweepStale(const std::filesystem::path& target) override { SweepStaleTemporaries(target); }

 private:
  std::filesystem::path temp_;
  int fd_;
  bool renamed_ = false;
};

}  // namespace

std::unique_ptr<ReplacementFile> FileSystem::CreateReplacement(const std::filesystem::path& temp,
                                                               bool executable,
                                                               std::error_code* error) {
  const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        executable ? 0777 : 0666);
  if (fd < 0) {
    *error = LastError();
    return nullptr;
  }
  return std::make_unique<SystemReplacementFile>(temp, fd);
}

}  // namespace platform
