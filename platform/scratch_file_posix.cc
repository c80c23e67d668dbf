// In $TMPDIR, else /var/tmp, else /tmp (often in memory, which the file
// is there to spare): an unnamed file where the file system makes one,
// else a named one removed at once.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/scratch_file.h"

namespace platform {
namespace {

// Returns a descriptor, or a negative value when both ways fail. With O_TMPFILE, O_EXCL keeps the
// file from being linked to a name later.
int MakeIn(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = folder + "/patcher-scratch-XXXXXX";
  // mkostemp writes the chosen name over the X's in place, so the unlink below removes the file
  // really made. The open descriptor keeps its data alive.
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

}  // namespace

std::unique_ptr<ScratchFile> ScratchFile::Create() {
  std::vector<std::string> folders;
  // A relative TMPDIR is ignored, as it would depend on the current folder.
  if (const char* env = std::getenv("TMPDIR"); env != nullptr && *env == '/')
    folders.push_back(env);
  folders.insert(folders.end(), {"/var/tmp", "/tmp"});
  // The first folder that yields a file wins; a failure in one just moves on to the next.
  for (const std::string& folder : folders)
    if (const int fd = MakeIn(folder); fd >= 0)
      return std::unique_ptr<ScratchFile>(new ScratchFile(fd));
  return nullptr;
}

ScratchFile::~ScratchFile() { ::close(static_cast<int>(handle_)); }

// Positioned writes leave no shared file offset to maintain. A short write continues from where it
// stopped, and a count of 0 succeeds without a system call.
bool ScratchFile::Write(uint64_t position, const uint8_t* data, size_t count) {
  while (count > 0) {
    const ssize_t n =
        ::pwrite(static_cast<int>(handle_), data, count, static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    position += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool ScratchFile::Read(uint64_t position, uint8_t* out, size_t count) const {
  while (count > 0) {
    const ssize_t n = ::pread(static_cast<int>(handle_), out, count, static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the file, so asking for more than was written fails, though `out` may
    // already be partly filled.
    if (n <= 0) return false;
    out += n;
    position += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace platform
