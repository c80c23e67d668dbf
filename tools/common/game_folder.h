// A game folder opened for inspection: the four part views, each opened on
// first use as FolderMode::kInspect opens them (reading only, with sharing
// allowed), so that the tools never write to an installation or keep the
// game or the patcher out of it.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "archive/archive_folder.h"
#include "archive/editions.h"
#include "archive/part_view.h"

class GameFolder {
 public:
  explicit GameFolder(std::filesystem::path dir);

  // The open view of part 0 to 3; raises ToolError saying why a part
  // cannot be opened (missing file, missing index, no run for the part).
  CMIROFile_BIN_ZD3& Part(unsigned part);

  const std::filesystem::path& dir() const { return dir_; }
  // The five files the tools read: the parts and the index.
  std::array<std::filesystem::path, kPartCount + 1> ArchiveFiles() const;
  // The archive file that `path` is (under any name or link), or an empty
  // path. The undo journal counts, also where it does not exist yet: an
  // output written under its name would take its place.
  std::filesystem::path ArchiveFileAt(const std::filesystem::path& path) const;
  // "LINKDATA0.BIN" and so on, as the patcher names the parts.
  static std::string PartFileName(unsigned part);
  // The archive folder at `dir`, its paths joined as std::filesystem joins
  // them.
  static ArchiveFolder ArchiveFolderAt(const std::filesystem::path& dir);

 private:
  std::filesystem::path dir_;
  ArchiveFolder folder_;
  // One index for the four views, loaded with the first: threads that
  // each hold a folder of their own hold one index each, not four.
  ArchiveIndex index_;
  std::array<std::unique_ptr<CMIROFile_BIN_ZD3>, kPartCount> views_;
};

// Raises ToolError unless `part` is 0 to 3 and `index` below the part's
// entry count in this installation.
void CheckEntryExists(GameFolder& game, uint32_t part, uint32_t index);
