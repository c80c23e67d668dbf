/*
 * Turns the entry options of a command into one inclusive range and holds it against the
 * installation. ParseEntryRange checks what the arguments alone can show; OpenParts then checks
 * what needs the entry counts.
 */
#include "tools/archive-tool/entry_range.h"

#include <string>

#include "tools/common/tool_error.h"

EntryRange ParseEntryRange(const ParsedArguments& parsed) {
  EntryRange range;
  if (const auto p = parsed.Value("--part")) {
    const uint32_t part = NumberArgument(*p, "part");
    if (part >= kPartCount) throw UsageError("part " + *p + " is not 0, 1, 2 or 3");
    range.firstPart = range.lastPart = part;
  }
  const auto from = parsed.Value("--from");
  const auto to = parsed.Value("--to");
  range.fromGiven = from.has_value();
  if (from) range.from = NumberArgument(*from, "--from");
  if (to) range.to = NumberArgument(*to, "--to");
  // An option left out keeps its default of 0 or UINT32_MAX, so --from or --to alone passes this
  // test.
  if (range.from > range.to) throw UsageError("--from is after --to");
  return range;
}

void OpenParts(GameFolder& game, const EntryRange& range) {
  for (unsigned part = range.firstPart; part <= range.lastPart; ++part) {
    const uint32_t count = game.Part(part).GetEntryCount();
    // With several parts selected, one of them may well be shorter than --from, so this is an
    // error only for a single part.
    if (range.fromGiven && range.from >= count && range.firstPart == range.lastPart)
      throw ToolError("--from " + std::to_string(range.from) + " is beyond " +
                      GameFolder::PartFileName(part) + ", which has " + std::to_string(count) +
                      " entries");
  }
}
