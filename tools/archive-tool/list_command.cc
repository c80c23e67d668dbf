// archive-tool list: one line for each entry, as the part views see it.
#include <cinttypes>
#include <cstdio>
#include <iostream>

#include "tools/archive-tool/commands.h"
#include "tools/archive-tool/entry_range.h"
#include "tools/common/arguments.h"
#include "tools/common/game_folder.h"
#include "tools/common/json_writer.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"

namespace {

// Takes the text from a fixed buffer that has room to spare: with the largest values each type can
// hold (10 digits for the part, index and sizes, 20 for the 64-bit offset), the line comes to
// about 70 characters of the 128. A new column has to keep that margin, since snprintf cuts off
// what does not fit, the newline first.
void PrintEntry(CMIROFile_BIN_ZD3& view, unsigned part, uint32_t i) {
  char line[128];
  std::snprintf(line, sizeof line,
                "%4u %6" PRIu32 " %12" PRIu64 " %10" PRIu32 " %10" PRIu32 "  %s\n", part, i,
                view.GetEntryOffset(i), view.GetEntrySize(i), view.GetEntryStoredSize(i),
                view.IsEntryCompressed(i) ? "yes" : "no");
  std::cout << line;
}

// Writes one object into the array that ListCommand has open, so it may only be called between
// BeginArray and EndArray. The key names are the ones the help text promises to scripts.
void EntryJson(JsonWriter& json, CMIROFile_BIN_ZD3& view, unsigned part, uint32_t i) {
  json.BeginObject();
  json.Key("part").Number(part).Key("index").Number(i);
  json.Key("offset").Number(view.GetEntryOffset(i));
  json.Key("size").Number(view.GetEntrySize(i));
  json.Key("stored_size").Number(view.GetEntryStoredSize(i));
  json.Key("compressed").Bool(view.IsEntryCompressed(i));
  json.EndObject();
}

}  // namespace

int ListCommand(const Args& args) {
  const ParsedArguments parsed =
      ParseArguments(args, {{"--part", true}, {"--from", true}, {"--to", true}, {"--json", false}});
  ExpectPositional(parsed, 1, "DIR");
  const EntryRange range = ParseEntryRange(parsed);
  GameFolder game(PathFromUtf8(parsed.positional[0]));
  // Every part asked for opens before printing, so that an error leaves no
  // half listing behind.
  OpenParts(game, range);

  const bool asJson = parsed.Has("--json");
  JsonWriter json(std::cout);
  if (asJson) {
    json.BeginObject().Key("entries").BeginArray();
  } else {
    // The headings stand over the widths in PrintEntry's format (4, 6, 12, 10 and 10, one blank
    // between them); change both together.
    std::cout << "PART  INDEX       OFFSET       SIZE     STORED  COMPRESSED\n";
  }
  for (unsigned part = range.firstPart; part <= range.lastPart; ++part) {
    CMIROFile_BIN_ZD3& view = game.Part(part);
    // The loop stops before `end` while --to is inclusive, so `end` is one past the last entry
    // wanted. It is worked out anew for each part because the parts have their own entry counts.
    const uint32_t end = range.EndIn(view.GetEntryCount());
    for (uint32_t i = range.from; i < end; ++i) {
      if (asJson) {
        EntryJson(json, view, part, i);
      } else {
        PrintEntry(view, part, i);
      }
    }
  }
  if (asJson) {
    json.EndArray().EndObject();
    json.Finish();
  }
  return kExitOk;
}
