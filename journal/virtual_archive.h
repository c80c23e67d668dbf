// The archive's five files as a rollback would leave them, without
// writing: each file reads through to the real one, and every write and
// cut is kept in memory. Undoing recorded runs on it, newest first, shows
// the archive as each run left it.
#pragma once

#include <array>
#include <memory>

#include "journal/undo_rollback.h"
#include "platform/file.h"
#include "platform/file_overlay.h"

class VirtualFile final : public CFile {
 public:
  explicit VirtualFile(CFile& base);
  uint64_t Seek(int64_t offset, uint32_t from) override;
  uint32_t Read(void* buffer, uint32_t count) override;
  void Write(const void* buffer, uint32_t count) override;
  void WriteAt(uint64_t position, const void* buffer, uint32_t count) override;
  void Flush() override {}
  void SetLength(uint64_t length) override { overlay_.SetLength(length); }
  uint64_t GetLength() const override { return overlay_.Length(); }
  void Close() override {}

 private:
  CFile& base_;
  platform::FileOverlay overlay_;
  uint64_t position_ = 0;
};

class VirtualArchive {
 public:
  explicit VirtualArchive(const ArchiveFileSet& files);
  const ArchiveFileSet& files() const { return set_; }

 private:
  std::array<std::unique_ptr<VirtualFile>, kArchiveFileCount> files_;
  ArchiveFileSet set_{};
};
