/*
 * Builds the paths of the folder's files once, at construction; after that each open takes its
 * path from that table by file number and its access and sharing from the mode. No file is held
 * here: the caller's CFile or view keeps it.
 */
#include "archive/archive_folder.h"

namespace {

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  // A separator put before the name would point at the root instead of the current folder.
  if (folder.empty()) return name;
  const wchar_t last = folder.back();
  return last == L'/' || last == L'\\' ? folder + name : folder + L'/' + name;
}

}  // namespace

ArchiveFolder::ArchiveFolder(const std::wstring& folder) {
  for (unsigned f = 0; f < kFolderFileCount; ++f) paths_[f] = JoinPath(folder, FileName(f));
}

std::wstring ArchiveFolder::FileName(unsigned file) {
  if (file < kPartCount) return PartFileName(file);
  // Any number past the index gives the journal's name, so a number out of range goes unnoticed
  // here.
  return file == kIndexFileNumber ? kIndexFileName : kUndoJournalFileName;
}

std::vector<std::wstring> ArchiveFolder::ArchivePaths() const {
  // The journal comes last in paths_, so stopping here leaves it out.
  return std::vector<std::wstring>(paths_.begin(), paths_.begin() + kArchiveFileCount);
}

uint32_t ArchiveFolder::OpenFlags(FolderMode mode) {
  switch (mode) {
    case FolderMode::kRun:
    case FolderMode::kUndo:
      return CFile::modeReadWrite | CFile::shareExclusive;
    case FolderMode::kStatus:
      return CFile::modeRead | CFile::shareDenyWrite;
    case FolderMode::kInspect:
      break;
  }
  return CFile::modeRead | CFile::shareDenyNone;
}

bool ArchiveFolder::Open(unsigned file, CFile& into, FolderMode mode, CFileException* error) const {
  return into.Open(paths_[file].c_str(), OpenFlags(mode), error);
}

bool ArchiveFolder::OpenPart(unsigned part, CMIROFile_BIN_ZD3& view, ArchiveIndex& index,
                             FolderMode mode, CFileException* error) const {
  return view.Open(paths_[part].c_str(), OpenFlags(mode), index, error);
}

bool ArchiveFolder::OpenPart(unsigned part, CMIROFile_BIN_ZD3& view, FolderMode mode,
                             CFileException* error) const {
  return view.Open(paths_[part].c_str(), OpenFlags(mode), error);
}
