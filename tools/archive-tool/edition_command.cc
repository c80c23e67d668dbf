// archive-tool edition: which edition layout the installation's parts
// match, judged by their entry counts as the patcher judges them.
#include <iostream>

#include "tools/archive-tool/commands.h"
#include "tools/common/arguments.h"
#include "tools/common/edition_text.h"
#include "tools/common/game_folder.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"

namespace {

struct Layout {
  uint32_t edition;
  const char* codes;
};

// The edition codes that select each row.
constexpr Layout kLayouts[] = {
    {1, "edition code 1, or any code but 2 and 4"},
    {2, "edition code 2"},
    {4, "edition code 4"},
};

}  // namespace

int EditionCommand(const Args& args) {
  const ParsedArguments parsed = ParseArguments(args, {});
  ExpectPositional(parsed, 1, "DIR");
  GameFolder game(PathFromUtf8(parsed.positional[0]));

  uint32_t counts[kPartCount];
  for (unsigned part = 0; part < kPartCount; ++part) counts[part] = game.Part(part).m_nEntryCount;
  std::cout << "Entry counts: " << CountsText(counts) << "\n";

  for (const Layout& layout : kLayouts) {
    const uint32_t* row = EditionEntryCounts(layout.edition);
    if (std::equal(row, row + kPartCount, counts)) {
      std::cout << "Matches the " << EditionLayoutName(layout.edition) << " (" << layout.codes
                << ").\n";
      return kExitOk;
    }
  }
  std::cout << "Matches no edition layout:\n";
  for (const Layout& layout : kLayouts)
    std::cout << "  " << EditionLayoutName(layout.edition) << ": "
              << CountsText(EditionEntryCounts(layout.edition)) << "\n";
  return kExitProblemsFound;
}
