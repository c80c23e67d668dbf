// In $TMPDIR (else /tmp): an unnamed file where the file system makes one,
// else a named one removed at once.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/scratch_file.h"

namespace platform {

std::unique_ptr<ScratchFile> ScratchFile::Create() {
  const char* env = std::getenv("TMPDIR");
  const std::string folder = env != nullptr && *env == '/' ? env : "/tmp";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string name = folder + "/patcher-scratch-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    ::unlink(name.c_str());
  }
  return std::unique_ptr<ScratchFile>(new ScratchFile(fd));
}

ScratchFile::~ScratchFile() { ::close(static_cast<int>(handle_)); }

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
    if (n <= 0) return false;
    out += n;
    position += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace platform
