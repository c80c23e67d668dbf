// Putting a whole file in place so that a crash or power cut leaves either
// the old file or the complete new one: the bytes go to a file of their own
// beside the target, reach the disk, and only then take the target's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

namespace platform {

// Where a replacement stopped.
enum class ReplaceStep {
  kNone,         // it succeeded
  kCreate,       // `temp` could not be created (kFileExists: the name is taken)
  kWrite,        // writing or flushing `temp` failed
  kReplace,      // `temp` could not take the target's name
  kFlushFolder,  // the target is in place, but its folder entry may not be on disk yet
};

struct [[nodiscard]] ReplaceResult {
  ReplaceStep step = ReplaceStep::kNone;
  std::error_code error;  // the system's reason
  explicit operator bool() const { return step == ReplaceStep::kNone; }
};

// The error a taken temporary name gives, so that callers can try another.
bool IsFileExists(const std::error_code& error);

// Creates `temp`, which must not exist (an existing file or link of that
// name is never opened), writes `data` to it, flushes it to stable storage
// and renames it over `target`; on POSIX the folder is flushed after the
// rename so that the new name survives a power cut. `temp` must lie in
// `target`'s folder. `executable` creates the file with execute permission
// where the platform has one (subject to the umask). Before the rename any
// failure removes `temp` and leaves `target` as it was.
ReplaceResult ReplaceFileDurably(const std::filesystem::path& temp,
                                 const std::filesystem::path& target, const void* data, size_t size,
                                 bool executable);

// The same replacement for a file written piece by piece, so that it never
// has to be held whole: Create, any number of Write (and ReadBack of what
// was written), then Commit. Until Commit has renamed it, a failed step or
// the destructor removes `temp` and leaves the target as it was.
class ReplacementFile;
class StreamedReplacement {
 public:
  StreamedReplacement();
  ~StreamedReplacement();
  StreamedReplacement(const StreamedReplacement&) = delete;
  StreamedReplacement& operator=(const StreamedReplacement&) = delete;

  // Creates `temp` as ReplaceFileDurably does (kCreate on failure).
  ReplaceResult Create(const std::filesystem::path& temp, bool executable);
  // Appends; kWrite on failure, after which the file is gone.
  ReplaceResult Write(const void* data, size_t size);
  // Reads `size` bytes written earlier at `offset`; false when it cannot.
  [[nodiscard]] bool ReadBack(uint64_t offset, void* buffer, size_t size);
  // Flushes, closes and renames the file over `target`, then flushes the
  // folder, with the steps and errors of ReplaceFileDurably.
  ReplaceResult Commit(const std::filesystem::path& target);

 private:
  // Made by the file system in use (platform/file_system.h); null once
  // a step failed or the file took the target's name.
  std::unique_ptr<ReplacementFile> file_;
};

// The temporary file of a StreamedReplacement, one step per call so that
// a file system wrapped around the system's sees each. Destroyed while it
// is still `temp`, it is closed when open and removed.
class ReplacementFile {
 public:
  virtual ~ReplacementFile() = default;
  // Appends all of `data`.
  virtual std::error_code Write(const void* data, size_t size) = 0;
  // Reads `size` bytes written earlier at `offset`; false when it cannot.
  virtual bool ReadBack(uint64_t offset, void* buffer, size_t size) = 0;
  // Makes what was written durable.
  virtual std::error_code Flush() = 0;
  // Closes the file; it stays `temp` until Rename.
  virtual std::error_code Close() = 0;
  // Gives the closed file the name `target`.
  virtual std::error_code Rename(const std::filesystem::path& target) = 0;
  // After the rename: makes the target's folder hold the new name durably.
  virtual std::error_code FlushFolder(const std::filesystem::path& target) = 0;
  // After the replacement: removes temporaries beside `target` that a
  // killed writer left behind.
  virtual void SweepStale(const std::filesystem::path& target) = 0;
};

}  // namespace platform
