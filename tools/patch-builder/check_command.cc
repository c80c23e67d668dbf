// patch-builder check: what a patch would do in a game folder, told
// record by record, with nothing written.
#include <iostream>

#include "app/editions.h"
#include "tools/common/arguments.h"
#include "tools/common/edition_text.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"
#include "tools/patch-builder/commands.h"
#include "tools/patch-builder/patch_file.h"
#include "tools/patch-builder/record_simulation.h"

namespace {

// The patcher's part check, in its order: the first part that cannot be
// opened or whose count differs stops the run.
bool PartsPass(GameFolder& game, uint32_t edition) {
  const uint32_t* expected = EditionEntryCounts(edition);
  uint32_t counts[kPartCount];
  for (unsigned p = 0; p < kPartCount; ++p) {
    try {
      counts[p] = game.Part(p).m_nEntryCount;
    } catch (const ToolError& e) {
      std::cout << "Installation " << PathToUtf8(game.dir()) << ": " << e.what()
                << ".\nThe patcher would print \"Can't open " << GameFolder::PartFileName(p)
                << "\" and apply nothing.\n";
      return false;
    }
  }
  std::cout << "Installation " << PathToUtf8(game.dir()) << ": entry counts "
            << CountsText(counts);
  for (unsigned p = 0; p < kPartCount; ++p) {
    if (counts[p] != expected[p]) {
      std::cout << ", but edition " << edition << " expects " << CountsText(expected)
                << ".\nThe patcher would print \"Invalid " << GameFolder::PartFileName(p)
                << "\" and apply nothing.\n";
      return false;
    }
  }
  std::cout << ", as edition " << edition << " expects.\n";
  return true;
}

std::string Visible(const std::string& outcome) {
  return outcome[0] == '\t' ? outcome.substr(1) : outcome;
}

}  // namespace

int CheckCommand(const Args& args) {
  const ParsedArguments parsed = ParseArguments(args, {});
  ExpectPositional(parsed, 2, "PATCH GAMEDIR");
  PatchFile patch;
  ReadPatchFile(PathFromUtf8(parsed.positional[0]), patch);
  GameFolder game(PathFromUtf8(parsed.positional[1]));
  const uint32_t edition = patch.header.edition;

  std::cout << parsed.positional[0] << ": edition " << edition << " ("
            << EditionLayoutName(edition) << "), " << patch.header.recordCount << " records\n";
  if (!patch.recordsValid) {
    std::cout << "A record names a part above 3 or data outside the file: the patcher would "
                 "print \"Invalid patch data\" and apply nothing.\n";
    return kExitProblemsFound;
  }
  if (!PartsPass(game, edition)) return kExitProblemsFound;

  RecordSimulator simulator(game, patch);
  uint32_t withData = 0, applied = 0;
  for (uint32_t i = 0; i < patch.header.recordCount; ++i) {
    const PatchRecord& r = patch.records[i];
    std::cout << "Record " << i << ": part " << r.partNumber << " entry " << r.entryIndex << ", "
              << RecordTypeName(r.type) << ", " << r.dataLength << " bytes";
    if (r.dataLength == 0) {
      std::cout << ": passed over, no data\n";
      continue;
    }
    ++withData;
    const RecordReport report = simulator.Simulate(r);
    std::cout << " -> LINKDATA" << r.partNumber << "-" << static_cast<int32_t>(report.translatedIndex)
              << "\n";
    for (const std::string& d : report.details) std::cout << "  " << d << "\n";
    std::cout << "  patcher: " << Visible(report.outcome) << "\n";
    if (report.applied) ++applied;
  }
  std::cout << applied << " of " << withData << " records with data would be applied.\n";
  return applied == withData ? kExitOk : kExitProblemsFound;
}
