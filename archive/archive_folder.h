// The game's data folder: its six files (the four parts, the index they
// share and the undo journal), their names and paths, and how each kind of
// caller opens them. Every program that opens the archive goes through it,
// so that one file says which flags, sharing and locks each one takes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_files.h"
#include "archive/archive_index.h"
#include "archive/archive_range.h"
#include "archive/part_view.h"
#include "platform/file.h"

// The journal's number among the folder's files, after the parts (0 to 3)
// and the index (kIndexFileNumber).
inline constexpr unsigned kJournalFileNumber = kArchiveFileCount;
inline constexpr unsigned kFolderFileCount = kArchiveFileCount + 1;

// Who opens the folder, which decides how its archive files are opened.
enum class FolderMode {
  kRun,      // a patch run: read-write, locked against every other program
  kUndo,     // an undo: as a run, which no run may start beside
  kStatus,   // --status: read only, keeping writers out while it reads
  kInspect,  // the tools: read only, sharing allowed, never keeping anyone out
};

// The five archive files opened as plain files, indexed by file number,
// with the set of them that the journal reads and writes.
struct ArchiveFiles {
  std::array<CFile, kArchiveFileCount> file;
  std::array<CFile*, kArchiveFileCount> set() {
    return {&file[0], &file[1], &file[2], &file[3], &file[4]};
  }
};

class ArchiveFolder {
 public:
  // The folder at `folder` (empty: the current folder), its paths joined as
  // the patcher prints them: with '/' unless the folder ends in a separator.
  explicit ArchiveFolder(const std::wstring& folder = {});
  // A folder whose paths `join` makes from a file name (the tools join
  // theirs as std::filesystem does).
  template <class Join>
  static ArchiveFolder Joined(Join join) {
    ArchiveFolder folder;
    for (unsigned f = 0; f < kFolderFileCount; ++f) folder.paths_[f] = join(FileName(f));
    return folder;
  }

  // "LINKDATA0.BIN" to "LINKDATA3.BIN", "LINKDATA.idx", "LINKDATA.undo" for
  // file numbers 0 to kJournalFileNumber.
  static std::wstring FileName(unsigned file);

  const std::wstring& Path(unsigned file) const { return paths_[file]; }
  const std::wstring& PartPath(unsigned part) const { return paths_[part]; }
  const std::wstring& IndexPath() const { return paths_[kIndexFileNumber]; }
  const std::wstring& JournalPath() const { return paths_[kJournalFileNumber]; }
  // The parts' and the index's paths, in file number order: what another
  // program must not hold while the archive is written.
  std::vector<std::wstring> ArchivePaths() const;

  // The open flags of the files in `mode`. A run and an undo open the
  // journal through UndoJournal (with its own rules for links and creation)
  // from JournalPath(); the status reads it with Open().
  static uint32_t OpenFlags(FolderMode mode);

  // Opens file `file` (0 to kJournalFileNumber) as a plain file.
  [[nodiscard]] bool Open(unsigned file, CFile& into, FolderMode mode,
                          CFileException* error = nullptr) const;
  // Opens the view of `part` on `index`, which is loaded with the part's
  // flags from IndexPath() when it is not loaded yet (see part_view.h).
  [[nodiscard]] bool OpenPart(unsigned part, CMIROFile_BIN_ZD3& view, ArchiveIndex& index,
                              FolderMode mode, CFileException* error = nullptr) const;
  // The same with an index of the view's own.
  [[nodiscard]] bool OpenPart(unsigned part, CMIROFile_BIN_ZD3& view, FolderMode mode,
                              CFileException* error = nullptr) const;

 private:
  std::array<std::wstring, kFolderFileCount> paths_;
};
