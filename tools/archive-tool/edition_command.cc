// archive-tool edition: which edition layout the installation's parts
// match, judged by their entry counts as the patcher judges them.
#include <algorithm>
#include <iostream>

#include "tools/archive-tool/commands.h"
#include "tools/common/arguments.h"
#include "tools/common/edition_text.h"
#include "tools/common/game_folder.h"
#include "tools/common/json_writer.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"

namespace {

struct Layout {
  uint32_t edition;  // the --edition value that selects it
  // Null when there is nothing to add; otherwise a remark printed in brackets after the suggested
  // command.
  const char* otherCodes;
};

constexpr Layout kLayouts[] = {
    {1, "any code but 2 and 4 selects it as well"},
    {2, nullptr},
    {4, nullptr},
};

// Reads kPartCount values, so counts must point to at least that many.
void CountsJson(JsonWriter& json, const uint32_t* counts) {
  json.BeginArray();
  for (unsigned part = 0; part < kPartCount; ++part) json.Number(counts[part]);
  json.EndArray();
}

// Takes a null match for an installation that fits no layout, and then writes null for both
// "edition" and "layout". The known layouts are listed in either case, so a reader can see what
// the counts were held against.
void PrintJson(const uint32_t* counts, const Layout* match) {
  JsonWriter json(std::cout);
  json.BeginObject().Key("entry_counts");
  CountsJson(json, counts);
  json.Key("edition");
  match != nullptr ? json.Number(match->edition) : json.Null();
  json.Key("layout");
  match != nullptr ? json.String(EditionLayoutName(match->edition)) : json.Null();
  json.Key("layouts").BeginArray();
  for (const Layout& layout : kLayouts) {
    json.BeginObject().Key("edition").Number(layout.edition);
    json.Key("layout").String(EditionLayoutName(layout.edition)).Key("entry_counts");
    CountsJson(json, EditionEntryCounts(layout.edition));
    json.EndObject();
  }
  json.EndArray().EndObject().Finish();
}

}  // namespace

int EditionCommand(const Args& args) {
  const ParsedArguments parsed = ParseArguments(args, {{"--json", false}});
  ExpectPositional(parsed, 1, "DIR");
  GameFolder game(PathFromUtf8(parsed.positional[0]));

  uint32_t counts[kPartCount];
  for (unsigned part = 0; part < kPartCount; ++part) counts[part] = game.Part(part).GetEntryCount();
  // Points into kLayouts, which lives as long as the program, or stays null. A layout matches only
  // if the counts of all parts agree; one entry more in a single part is enough to leave it
  // unmatched.
  const Layout* match = nullptr;
  for (const Layout& layout : kLayouts) {
    const uint32_t* row = EditionEntryCounts(layout.edition);
    if (std::equal(row, row + kPartCount, counts)) match = &layout;
  }
  if (parsed.Has("--json")) {
    PrintJson(counts, match);
    // The exit status follows the same rule as the text output below: an unmatched installation is
    // a result to report, not an exception.
    return match != nullptr ? kExitOk : kExitProblemsFound;
  }

  std::cout << "Entry counts: " << CountsText(counts) << "\n";
  if (match != nullptr) {
    const std::string code = std::to_string(match->edition);
    std::cout << "This installation is " << EditionName(match->edition)
              << ": build patches for it with --edition " << code << ",\n"
              << "e.g. patch-builder build --edition " << code << " ...";
    if (match->otherCodes != nullptr) std::cout << " (" << match->otherCodes << ")";
    std::cout << ".\n";
    return kExitOk;
  }
  std::cout << "This installation is none of the editions a patch can be built for:\n"
               "its entry counts match no edition's layout.\n";
  // Shows the expected counts of each layout in the same form as the installation's own, so that
  // the part that deviates can be found by eye.
  for (const Layout& layout : kLayouts)
    std::cout << "  " << EditionName(layout.edition) << " (--edition " << layout.edition
              << "): " << CountsText(EditionEntryCounts(layout.edition)) << "\n";
  return kExitProblemsFound;
}
