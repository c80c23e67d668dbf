// Writing a file so that it appears whole or not at all: the bytes go to a
// temporary file beside it, which replaces the target only once complete
// and on disk.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/file_replace.h"
#include "platform/temporary_name.h"
#include "tools/authoring/bytes.h"

namespace authoring {

// How many temporary names a write tries before it gives up.
inline constexpr unsigned kTemporaryNameAttempts = platform::kTemporaryNameAttempts;

// The temporary name that attempt `attempt` (0 to kTemporaryNameAttempts - 1)
// of a write to `path` uses in this process: beside `path`, so that the final
// rename stays on one file system.
std::filesystem::path TemporaryNameFor(const std::filesystem::path& path, unsigned attempt);

// Writes `data` to `path`, replacing any file there only on success; on
// failure raises std::runtime_error naming `path` (never the temporary file)
// with the system's reason, and leaves `path` as it was. The temporary file
// is created new: a file or link that already has its name is never written
// or followed, another name is tried. `executable` adds the execute
// permissions that the umask allows.
void WriteFileAtomically(const std::filesystem::path& path, const Bytes& data,
                         bool executable = false);

// The same write for a file made piece by piece, never held whole: the
// temporary file is created at construction, grows with each Append and
// replaces `path` at Commit. Errors are raised as WriteFileAtomically
// raises them; a failed step, or destruction before Commit, removes the
// temporary file and leaves `path` as it was.
class AtomicFileStream {
 public:
  AtomicFileStream(const std::filesystem::path& path, bool executable = false);
  void Append(const uint8_t* data, size_t size);
  // Bytes appended earlier, from `offset` in the file.
  void ReadBack(uint64_t offset, uint8_t* buffer, size_t size);
  uint64_t size() const { return size_; }
  void Commit();

 private:
  std::filesystem::path path_;
  platform::StreamedReplacement file_;
  uint64_t size_ = 0;
};

}  // namespace authoring
