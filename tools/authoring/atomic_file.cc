/*
 * Writes files through a temporary name beside the target, either in one call from bytes in memory
 * or piece by piece through a stream. Both ways refuse a path without a file name or one that is a
 * folder, then try temporary names until one is free. The platform layer does the file work and
 * reports the step at which it stopped; one shared function turns that step into an exception
 * naming the target. A stream has to be committed after its last Append, and until then the target
 * is not touched.
 */
#include "tools/authoring/atomic_file.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/file_replace.h"

namespace authoring {

namespace fs = std::filesystem;

namespace {

// u8string yields char8_t characters, which std::string does not accept directly, so they are
// copied one by one. This gives UTF-8 on every platform, whatever the system's code page.
std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Raises the error of a replacement that stopped short, naming `name`.
void ThrowUnlessDone(const std::string& name, const platform::ReplaceResult& result) {
  const std::string reason = result.error.message();
  switch (result.step) {
    // The one step that means success; every other case throws.
    case platform::ReplaceStep::kNone:
      return;
    case platform::ReplaceStep::kCreate:
      if (platform::IsFileExists(result.error))
        throw std::runtime_error("cannot create " + name + ": " + reason +
                                 " (every temporary name beside it is taken)");
      throw std::runtime_error("cannot create " + name + ": " + reason);
    case platform::ReplaceStep::kWrite:
      throw std::runtime_error("cannot write " + name + ": " + reason);
    case platform::ReplaceStep::kReplace:
      throw std::runtime_error("cannot replace " + name + ": " + reason);
    // Unlike in the cases above, the new file is already in place here, which is why the message
    // begins with `wrote`.
    case platform::ReplaceStep::kFlushFolder:
      throw std::runtime_error("wrote " + name +
                               ", but its folder could not be flushed to disk: " + reason);
  }
}

}  // namespace

fs::path TemporaryNameFor(const fs::path& path, unsigned attempt) {
  return platform::TemporaryName(path, platform::ProcessTemporaryStamp(), attempt);
}

void WriteFileAtomically(const fs::path& path, const Bytes& data, bool executable) {
  const std::string name = Utf8(path);
  // Catches an empty path and one ending in a separator, such as `out/`.
  if (path.filename().empty()) throw std::runtime_error("no file name in " + name);
  std::error_code ec;
  // With the error code passed in, a path that cannot be examined counts as no folder; the attempt
  // to write then reports the reason.
  if (fs::is_directory(path, ec)) throw std::runtime_error(name + " is a folder");

  platform::ReplaceResult result;
  for (unsigned attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    result = platform::ReplaceFileDurably(TemporaryNameFor(path, attempt), path, data.data(),
                                          data.size(), executable);
    // Only a temporary name already in use is worth another try; success or any other failure ends
    // the loop. If every name is taken, the last result is still set and becomes the error.
    if (result.step != platform::ReplaceStep::kCreate || !platform::IsFileExists(result.error))
      break;
  }
  ThrowUnlessDone(name, result);
}

AtomicFileStream::AtomicFileStream(const fs::path& path, bool executable) : path_(path) {
  const std::string name = Utf8(path);
  if (path.filename().empty()) throw std::runtime_error("no file name in " + name);
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw std::runtime_error(name + " is a folder");
  platform::ReplaceResult result;
  for (unsigned attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    // Creates just the temporary file; the target's own name is first handed over in Commit.
    result = file_.Create(TemporaryNameFor(path, attempt), executable);
    if (result.step != platform::ReplaceStep::kCreate || !platform::IsFileExists(result.error))
      break;
  }
  ThrowUnlessDone(name, result);
}

void AtomicFileStream::Append(const uint8_t* data, size_t size) {
  ThrowUnlessDone(Utf8(path_), file_.Write(data, size));
  // Reached only if the write succeeded, so size_ counts nothing that failed.
  size_ += size;
}

void AtomicFileStream::ReadBack(uint64_t offset, uint8_t* buffer, size_t size) {
  // Subtracting after the first test avoids the overflow that offset + size could have. With 100
  // bytes written, 20 from offset 90 are refused, because only 10 remain.
  if (offset > size_ || size > size_ - offset || !file_.ReadBack(offset, buffer, size))
    throw std::runtime_error("cannot read back what was written to " + Utf8(path_));
}

void AtomicFileStream::Commit() { ThrowUnlessDone(Utf8(path_), file_.Commit(path_)); }

}  // namespace authoring
