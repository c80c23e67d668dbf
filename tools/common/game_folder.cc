/*
 * Gives the tools a game folder's archive parts, opened on first use and then kept, and tells
 * whether a path leads to one of the folder's own files. File names come from ArchiveFolder and
 * are joined to the folder's path. Failures to open are turned into ToolError messages that say
 * what was wrong.
 */
#include "tools/common/game_folder.h"

#include <algorithm>
#include <system_error>

#include "journal/undo_journal.h"
#include "platform/text.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"

namespace fs = std::filesystem;

namespace {

bool SameNameAnyCase(const std::string& a, const std::string& b) {
  // Folds ASCII letters only; other bytes, such as those of multibyte UTF-8 characters, must match
  // exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

// folder_ is built from dir_, since dir has been moved from, so the class must declare dir_ before
// folder_.
GameFolder::GameFolder(fs::path dir) : dir_(std::move(dir)), folder_(ArchiveFolderAt(dir_)) {
  if (!fs::is_directory(dir_)) throw ToolError(PathToUtf8(dir_) + " is not a folder");
}

std::string GameFolder::PartFileName(unsigned part) {
  return WideToUtf8(ArchiveFolder::FileName(part));
}

ArchiveFolder GameFolder::ArchiveFolderAt(const fs::path& dir) {
  return ArchiveFolder::Joined([&](const std::wstring& name) { return PathToWide(dir / name); });
}

std::array<fs::path, kPartCount + 1> GameFolder::ArchiveFiles() const {
  std::array<fs::path, kPartCount + 1> files;
  for (unsigned f = 0; f < kArchiveFileCount; ++f) files[f] = dir_ / ArchiveFolder::FileName(f);
  return files;
}

// Returns the folder's own path for the file rather than the caller's spelling, or an empty path
// when nothing matches.
fs::path GameFolder::ArchiveFileAt(const fs::path& path) const {
  for (const fs::path& file : ArchiveFiles()) {
    // Same device and file number: names prove nothing with links about.
    std::error_code ec;
    if (fs::equivalent(path, file, ec)) return file;
  }
  const std::wstring journalName = ArchiveFolder::FileName(kJournalFileNumber);
  const fs::path journal = dir_ / journalName;
  std::error_code ec;
  if (fs::equivalent(path, journal, ec)) return journal;
  // Compared without case: on Windows, the journal by another spelling.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // equivalent cannot match files that do not exist, so a journal not yet written is recognised by
  // its name and folder instead.
  if (SameNameAnyCase(PathToUtf8(path.filename()), WideToUtf8(journalName)) &&
      fs::equivalent(folder, dir_, ec))
    return journal;
  return {};
}

CMIROFile_BIN_ZD3& GameFolder::Part(unsigned part) {
  // A view is stored only after it opened, so a failed call leaves the slot empty and the next one
  // tries again.
  if (views_[part]) return *views_[part];
  auto view = std::make_unique<CMIROFile_BIN_ZD3>();
  CFileException error;
  if (!folder_.OpenPart(part, *view, index_, FolderMode::kInspect, &error)) {
    // With no file error reported, the index is examined to word the message: missing, not a
    // regular file, or too short. For part 2 the last case says fewer than 3 part runs.
    if (error.m_cause != CFileException::none)
      throw ToolError("cannot open " + WideToUtf8(error.GetErrorMessage()));
    const fs::path index = ArchiveFiles()[kIndexFileNumber];
    std::error_code ec;
    const fs::file_type type = fs::status(index, ec).type();
    if (type == fs::file_type::not_found)
      throw ToolError("cannot open " + PathToUtf8(index) + ": no such index file");
    if (type != fs::file_type::regular)
      throw ToolError("cannot open " + PathToUtf8(index) + ": not a regular file");
    throw ToolError(PathToUtf8(index) + " lists no entries for part " + std::to_string(part) +
                    " (it holds fewer than " + std::to_string(part + 1) + " part runs)");
  }
  views_[part] = std::move(view);
  return *views_[part];
}

void CheckEntryExists(GameFolder& game, uint32_t part, uint32_t index) {
  // Must come before Part, which uses the number as a subscript unchecked.
  if (part >= kPartCount) throw ToolError("part " + std::to_string(part) + " is not 0 to 3");
  const uint32_t count = game.Part(part).GetEntryCount();
  if (index >= count)
    throw ToolError("entry " + std::to_string(index) + " is beyond " +
                    GameFolder::PartFileName(part) + ", which has " + std::to_string(count) +
                    " entries");
}
