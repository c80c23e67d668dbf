// archive-tool diff: which entries read differently in two installations
// of the same layout, e.g. a game folder before and after a patch run.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>

#include "tools/archive-tool/commands.h"
#include "tools/archive-tool/progress_display.h"
#include "tools/common/arguments.h"
#include "tools/common/game_folder.h"
#include "tools/common/json_writer.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"

namespace {

std::string StoredForm(CMIROFile_BIN_ZD3& view, uint32_t i) {
  return std::string(view.IsEntryCompressed(i) ? "compressed" : "uncompressed") + " at offset " +
         std::to_string(view.GetEntryOffset(i));
}

// How an entry reads in the two folders, when it reads differently.
struct Difference {
  // Whether ReadEntryData gave any data for that side. When it did not, the size beside it carries
  // no meaning, and the JSON output writes null in its place.
  bool oldDecodes = false, newDecodes = false;
  uint32_t oldSize = 0, newSize = 0;
  uint64_t differing = 0;  // when both decode to the same length
};

std::optional<Difference> CompareEntry(CMIROFile_BIN_ZD3& oldView, CMIROFile_BIN_ZD3& newView,
                                       uint32_t i) {
  const EntryData oldData = oldView.ReadEntryData(i);
  const EntryData newData = newView.ReadEntryData(i);
  Difference d{static_cast<bool>(oldData), static_cast<bool>(newData), oldData.size, newData.size};
  if (d.oldDecodes && d.newDecodes && d.oldSize == d.newSize) {
    for (uint32_t k = 0; k < oldData.size; ++k) d.differing += oldData.bytes[k] != newData.bytes[k];
    if (d.differing == 0) return std::nullopt;
  }
  return d;
}

std::string DifferenceLine(CMIROFile_BIN_ZD3& oldView, CMIROFile_BIN_ZD3& newView, unsigned part,
                           uint32_t i, const Difference& d) {
  std::string what;
  if (!d.oldDecodes || !d.newDecodes) {
    what = !d.oldDecodes && !d.newDecodes ? "does not decode in either"
           : !d.oldDecodes                ? "does not decode before"
                                          : "does not decode after";
  } else if (d.oldSize != d.newSize) {
    what = "size " + std::to_string(d.oldSize) + " -> " + std::to_string(d.newSize);
  } else {
    what = std::to_string(d.differing) + " of " + std::to_string(d.oldSize) + " bytes differ";
  }
  std::string line = GameFolder::PartFileName(part) + " entry " + std::to_string(i) + ": " + what;
  // Where the entry is stored is told only if its compression or offset changed, so an edit made
  // in place keeps a short line.
  if (oldView.IsEntryCompressed(i) != newView.IsEntryCompressed(i) ||
      oldView.GetEntryOffset(i) != newView.GetEntryOffset(i))
    line += " (" + StoredForm(oldView, i) + ", now " + StoredForm(newView, i) + ")";
  return line;
}

void DifferenceJson(JsonWriter& json, CMIROFile_BIN_ZD3& oldView, CMIROFile_BIN_ZD3& newView,
                    unsigned part, uint32_t i, const Difference& d) {
  const bool bothDecode = d.oldDecodes && d.newDecodes;
  json.BeginObject().Key("part").Number(part).Key("index").Number(i);
  json.Key("change").String(!bothDecode ? "decoding" : d.oldSize != d.newSize ? "size" : "bytes");
  json.Key("old_decodes").Bool(d.oldDecodes).Key("new_decodes").Bool(d.newDecodes);
  json.Key("old_size");
  d.oldDecodes ? json.Number(d.oldSize) : json.Null();
  json.Key("new_size");
  d.newDecodes ? json.Number(d.newSize) : json.Null();
  json.Key("differing_bytes");
  bothDecode&& d.oldSize == d.newSize ? json.Number(d.differing) : json.Null();
  json.Key("old_compressed").Bool(oldView.IsEntryCompressed(i));
  json.Key("new_compressed").Bool(newView.IsEntryCompressed(i));
  json.Key("old_offset").Number(oldView.GetEntryOffset(i));
  json.Key("new_offset").Number(newView.GetEntryOffset(i));
  json.EndObject();
}

}  // namespace

int DiffCommand(const Args& args) {
  const ParsedArguments parsed = ParseArguments(args, {{"--json", false}});
  ExpectPositional(parsed, 2, "OLDDIR NEWDIR");
  GameFolder oldGame(PathFromUtf8(parsed.positional[0]));
  GameFolder newGame(PathFromUtf8(parsed.positional[1]));
  // The comparison below takes its bound from the old folder and uses the same index in both
  // views, so the counts must agree in each part. Checking all parts first also means that a
  // mismatch is raised before any difference is printed.
  for (unsigned part = 0; part < kPartCount; ++part) {
    const uint32_t a = oldGame.Part(part).GetEntryCount();
    const uint32_t b = newGame.Part(part).GetEntryCount();
    if (a != b)
      throw ToolError(GameFolder::PartFileName(part) + " has " + std::to_string(a) +
                      " entries in one folder and " + std::to_string(b) + " in the other");
  }

  // The JSON document is printed only once complete, so that a failure
  // part way leaves no half document on standard output.
  const bool asJson = parsed.Has("--json");
  std::ostringstream document;
  JsonWriter json(document);
  // In text mode nothing is written through the JSON writer, and the document stays empty.
  if (asJson) json.BeginObject().Key("differences").BeginArray();
  uint64_t entries = 0, changed = 0;
  ProgressDisplay progress;
  for (unsigned part = 0; part < kPartCount; ++part) {
    CMIROFile_BIN_ZD3& oldView = oldGame.Part(part);
    CMIROFile_BIN_ZD3& newView = newGame.Part(part);
    const std::string label = "Comparing " + GameFolder::PartFileName(part);
    for (uint32_t i = 0; i < oldView.GetEntryCount(); ++i) {
      progress.Update(label, i, oldView.GetEntryCount());
      ++entries;
      const auto difference = CompareEntry(oldView, newView, i);
      if (!difference) continue;
      ++changed;
      if (asJson) {
        DifferenceJson(json, oldView, newView, part, i, *difference);
      } else {
        // The progress display has to be off the terminal before a result line is printed, and the
        // flush gets that line out before the next progress update.
        progress.Clear();
        std::cout << DifferenceLine(oldView, newView, part, i, *difference) << "\n" << std::flush;
      }
    }
  }
  progress.Clear();
  if (asJson) {
    json.EndArray().Key("entries_compared").Number(entries);
    json.Key("entries_differing").Number(changed).EndObject().Finish();
    std::cout << document.str();
  } else {
    std::cout << changed << " of " << entries << " entries read differently.\n";
  }
  // Differences give a nonzero status, so a script can test two folders for equality without
  // reading the output.
  return changed == 0 ? kExitOk : kExitProblemsFound;
}
