// archive-tool diff: which entries read differently in two installations
// of the same layout, e.g. a game folder before and after a patch run.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "tools/archive-tool/commands.h"
#include "tools/archive-tool/progress_display.h"
#include "tools/common/arguments.h"
#include "tools/common/game_folder.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"

namespace {

std::string StoredForm(CMIROFile_BIN_ZD3& view, uint32_t i) {
  return std::string(view.IsEntryCompressed(i) ? "compressed" : "uncompressed") + " at offset " +
         std::to_string(view.GetEntryOffset(i));
}

// One line for an entry that reads differently, or nothing.
bool CompareEntry(CMIROFile_BIN_ZD3& oldView, CMIROFile_BIN_ZD3& newView, unsigned part,
                  uint32_t i, std::string& line) {
  const EntryData oldData = oldView.ReadEntryData(i);
  const EntryData newData = newView.ReadEntryData(i);
  std::string what;
  if (!oldData || !newData) {
    what = !oldData && !newData ? "does not decode in either" : !oldData ? "does not decode before"
                                                                         : "does not decode after";
  } else if (oldData.size != newData.size) {
    what = "size " + std::to_string(oldData.size) + " -> " + std::to_string(newData.size);
  } else {
    uint64_t differing = 0;
    for (uint32_t k = 0; k < oldData.size; ++k) differing += oldData.bytes[k] != newData.bytes[k];
    if (differing == 0) return false;
    what = std::to_string(differing) + " of " + std::to_string(oldData.size) + " bytes differ";
  }
  line = GameFolder::PartFileName(part) + " entry " + std::to_string(i) + ": " + what;
  if (oldView.IsEntryCompressed(i) != newView.IsEntryCompressed(i) ||
      oldView.GetEntryOffset(i) != newView.GetEntryOffset(i))
    line += " (" + StoredForm(oldView, i) + ", now " + StoredForm(newView, i) + ")";
  return true;
}

}  // namespace

int DiffCommand(const Args& args) {
  const ParsedArguments parsed = ParseArguments(args, {});
  ExpectPositional(parsed, 2, "OLDDIR NEWDIR");
  GameFolder oldGame(PathFromUtf8(parsed.positional[0]));
  GameFolder newGame(PathFromUtf8(parsed.positional[1]));
  for (unsigned part = 0; part < kPartCount; ++part) {
    const uint32_t a = oldGame.Part(part).m_nEntryCount;
    const uint32_t b = newGame.Part(part).m_nEntryCount;
    if (a != b)
      throw ToolError(GameFolder::PartFileName(part) + " has " + std::to_string(a) +
                      " entries in one folder and " + std::to_string(b) + " in the other");
  }

  uint64_t entries = 0, changed = 0;
  ProgressDisplay progress;
  for (unsigned part = 0; part < kPartCount; ++part) {
    CMIROFile_BIN_ZD3& oldView = oldGame.Part(part);
    CMIROFile_BIN_ZD3& newView = newGame.Part(part);
    const std::string label = "Comparing " + GameFolder::PartFileName(part);
    for (uint32_t i = 0; i < oldView.m_nEntryCount; ++i) {
      progress.Update(label, i, oldView.m_nEntryCount);
      ++entries;
      std::string line;
      if (CompareEntry(oldView, newView, part, i, line)) {
        progress.Clear();
        std::cout << line << "\n" << std::flush;
        ++changed;
      }
    }
  }
  progress.Clear();
  std::cout << changed << " of " << entries << " entries read differently.\n";
  return changed == 0 ? kExitOk : kExitProblemsFound;
}
