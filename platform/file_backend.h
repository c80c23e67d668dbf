// What an open CFile reads and writes through. CFile itself only checks
// its arguments, keeps the file's position and hands each call to its
// backend, which the file system in use (platform/file_system.h) gives
// at the open: the system's file (file_posix.cc, file_win.cc), or what a
// file system around the system's, such as a dry run
// (platform/file_overlay.h), makes of it. Every call names its position, so that none needs a seek
// first. Every backend raises CFileException, naming the file by the
// CFile's current name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/exceptions.h"
#include "platform/file_open_mode.h"

namespace platform {

class FileBackend {
 public:
  virtual ~FileBackend() = default;  // closes without reporting errors
  // CFile::Read at `position`: short only at the end of the file.
  virtual uint32_t Read(uint64_t position, void* buffer, uint32_t count) = 0;
  // CFile::Write at `position`: all bytes, or raises (a full disk may have
  // taken some of them).
  virtual void Write(uint64_t position, const void* buffer, uint32_t count) = 0;
  // CFile::WriteAt: one call, stored whole when small and in place.
  virtual void WriteAt(uint64_t position, const void* buffer, uint32_t count) = 0;
  virtual void Flush() = 0;
  virtual void SetLength(uint64_t length) = 0;
  virtual uint64_t GetLength() const = 0;
  virtual void Close() = 0;
  // What tells the open file apart from every other (platform/file_identity.h).
  virtual std::string Identity() const = 0;
};

// The operating system's open file, with the meaning platform/file.h gives
// each call. One implementation per platform.
class SystemFile final : public FileBackend {
 public:
  // Opens `fileName` as `decision` says (a refusal is reported, not
  // opened); null on failure, with `error` filled when given. `name` is
  // what later errors call the file; it must outlive the SystemFile.
  static std::unique_ptr<SystemFile> Open(const wchar_t* fileName, const OpenDecision& decision,
                                          const std::wstring& name, CFileException* error);
  ~SystemFile() override;
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;

  uint32_t Read(uint64_t position, void* buffer, uint32_t count) override;
  void Write(uint64_t position, const void* buffer, uint32_t count) override;
  void WriteAt(uint64_t position, const void* buffer, uint32_t count) override;
  void Flush() override;
  void SetLength(uint64_t length) override;
  uint64_t GetLength() const override;
  void Close() override;

  // The file's bytes at `position`, as Read, for a reader of the file's
  // own bytes beneath another backend: short only at the end of the file.
  uint32_t ReadAt(uint64_t position, void* buffer, uint32_t count) const;
  // What tells the file apart from every other, whatever name it was opened by.
  std::string Identity() const override;
  // Whether GetLength answers from what it knows, without asking the system.
  bool KnowsLength() const { return lengthKnown_; }

 private:
  // `length`: the file's length at the open, kept from then on when
  // `ownsLength` (nobody else may write the file, platform/file.h).
  SystemFile(intptr_t handle, const std::wstring& name, uint64_t length, bool ownsLength)
      : handle_(handle),
        name_(name),
        length_(length),
        lengthKnown_(ownsLength),
        ownsLength_(ownsLength) {}
  [[noreturn]] void ThrowLastError() const;
  // After `count` bytes went to `position` (or `ok` false: some may have).
  void Extended(uint64_t position, uint64_t count, bool ok);

  intptr_t handle_;  // fd on POSIX, HANDLE on Windows
  const std::wstring& name_;
  // The length our own writes left, so that it is not asked again.
  mutable uint64_t length_;
  mutable bool lengthKnown_;
  bool ownsLength_;
};

}  // namespace platform
