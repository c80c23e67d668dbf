/*
 * Guards output by name rather than by comparing files, so it works in any folder and also for a
 * file that does not exist yet. IsArchiveFileName cuts a name down as Windows would and compares
 * it with the archive folder's own list of names. The two Refuse functions apply it to the
 * output's name and then its link target, or to the file behind standard output, and throw
 * ToolError on a match.
 */
#include "tools/common/output_path.h"

#include <string_view>

#include "archive/archive_folder.h"
#include "platform/link_target.h"
#include "platform/text.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"

namespace fs = std::filesystem;

namespace {

// Folds ASCII letters only, so the bytes of longer UTF-8 sequences pass unchanged and no locale
// plays a part.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameAnyCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The file a Windows name opens: "LINKDATA0.BIN:x" is a stream of
// LINKDATA0.BIN, and "LINKDATA0.BIN. " is LINKDATA0.BIN itself.
std::string_view FileNamePart(std::string_view name) {
  // The stream goes first, so that dots and spaces before the colon are trimmed as well:
  // "LINKDATA0.BIN.:x" ends as LINKDATA0.BIN. Without a colon, find gives npos and the whole name
  // stays.
  name = name.substr(0, name.find(':'));
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return name;
}

const char kRule[] = "; the tools never write a game's archive files or its undo journal";

}  // namespace

bool IsArchiveFileName(const std::string& name) {
  const std::string_view file = FileNamePart(name);
  for (unsigned f = 0; f < kFolderFileCount; ++f)
    if (SameAnyCase(file, WideToUtf8(ArchiveFolder::FileName(f)))) return true;
  return false;
}

void RefuseArchiveFileOutput(const fs::path& output, const std::string& shown) {
  const std::string name = PathToUtf8(output.filename());
  if (IsArchiveFileName(name))
    throw ToolError("the output " + shown + " has the name of an archive file (" +
                    std::string(FileNamePart(name)) + ")" + kRule);
  // A harmless name may still be a link to a part file. With no target to name there is nothing to
  // check, so that case is refused too.
  const std::optional<fs::path> target = platform::LinkTargetOf(output);
  if (!target)
    throw ToolError("the output " + shown +
                    " is a link that cannot be followed to its end; give a plain file name");
  const std::string targetName = PathToUtf8(target->filename());
  if (IsArchiveFileName(targetName))
    throw ToolError("the output " + shown + " is a link to " + PathToUtf8(*target) +
                    ", which has the name of an archive file (" +
                    std::string(FileNamePart(targetName)) + ")" + kRule);
}

void RefuseArchiveFileAsStandardOutput() {
  const std::optional<fs::path> file = platform::StandardOutputFile();
  if (!file) return;
  const std::string name = PathToUtf8(file->filename());
  if (IsArchiveFileName(name))
    throw ToolError("standard output is " + PathToUtf8(*file) +
                    ", which has the name of an archive file (" + std::string(FileNamePart(name)) +
                    ")" + kRule);
}
