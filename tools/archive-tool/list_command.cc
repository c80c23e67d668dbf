// archive-tool list: one line for each entry, as the part views see it.
#include <cinttypes>
#include <cstdio>
#include <iostream>

#include "tools/archive-tool/commands.h"
#include "tools/common/arguments.h"
#include "tools/common/game_folder.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"

namespace {

void PrintEntry(CMIROFile_BIN_ZD3& view, unsigned part, uint32_t i) {
  char line[128];
  std::snprintf(line, sizeof line, "%4u %6" PRIu32 " %12" PRIu64 " %10" PRIu32 " %10" PRIu32 "  %s\n",
                part, i, view.GetEntryOffset(i), view.GetEntrySize(i),
                view.GetEntryStoredSize(i), view.IsEntryCompressed(i) ? "yes" : "no");
  std::cout << line;
}

}  // namespace

int ListCommand(const Args& args) {
  const ParsedArguments parsed = ParseArguments(
      args, {{"--part", true}, {"--from", true}, {"--to", true}});
  ExpectPositional(parsed, 1, "DIR");
  GameFolder game(PathFromUtf8(parsed.positional[0]));

  unsigned firstPart = 0;
  unsigned lastPart = kPartCount - 1;
  if (const auto p = parsed.Value("--part")) {
    const uint32_t part = NumberArgument(*p, "part");
    if (part >= kPartCount) throw UsageError("part " + *p + " is not 0, 1, 2 or 3");
    firstPart = lastPart = part;
  }
  const auto from = parsed.Value("--from");
  const auto to = parsed.Value("--to");
  const uint32_t fromIndex = from ? NumberArgument(*from, "--from") : 0;
  const uint32_t toIndex = to ? NumberArgument(*to, "--to") : UINT32_MAX;
  if (fromIndex > toIndex) throw UsageError("--from is after --to");

  // Open every part asked for before printing, so that an error leaves no
  // half listing behind.
  for (unsigned part = firstPart; part <= lastPart; ++part) {
    const uint32_t count = game.Part(part).m_nEntryCount;
    if (from && fromIndex >= count && firstPart == lastPart)
      throw ToolError("--from " + std::to_string(fromIndex) + " is beyond " +
                      GameFolder::PartFileName(part) + ", which has " + std::to_string(count) +
                      " entries");
  }

  std::cout << "PART  INDEX       OFFSET       SIZE     STORED  COMPRESSED\n";
  for (unsigned part = firstPart; part <= lastPart; ++part) {
    CMIROFile_BIN_ZD3& view = game.Part(part);
    const uint32_t end = toIndex < view.m_nEntryCount ? toIndex + 1 : view.m_nEntryCount;
    for (uint32_t i = fromIndex; i < end; ++i) PrintEntry(view, part, i);
  }
  return kExitOk;
}
