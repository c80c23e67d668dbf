// Holding a file locked the way another program would, so that the
// patcher's exclusive opens of it fail.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace testing_support {

class Subprocess;

class FileHolder {
 public:
  // Holds `path` exclusively until the object is destroyed. With
  // $PATCHER_FILE_HOLDER set (a command line, words split at blanks) that
  // command is started with the path as its last argument and holds the
  // file until it is killed; it must print a line "held" once it does.
  // Otherwise the file is held here, open and flock(LOCK_EX)-locked.
  // Raises std::runtime_error when the file cannot be held.
  static std::unique_ptr<FileHolder> HoldExclusively(const std::filesystem::path& path);
  // Always holds the file here, whatever the environment says; for tests
  // that call the archive code in-process.
  static std::unique_ptr<FileHolder> HoldInProcess(const std::filesystem::path& path);

  // Holds `path` open without any lock, as a program started under the
  // name `program` (its first argument), the way a Windows game run by a
  // compatibility layer holds its files.
  static std::unique_ptr<FileHolder> HoldWithoutLock(const std::filesystem::path& path,
                                                     const std::string& program);

  // The process that holds the file.
  long Pid() const;

  ~FileHolder();
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

 private:
  FileHolder() = default;
  int fd_ = -1;                         // the file locked here
  std::unique_ptr<Subprocess> holder_;  // or the process that holds it
};

}  // namespace testing_support
