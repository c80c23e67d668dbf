// patch-builder check: what a patch would do in a game folder, told
// record by record, with nothing written.
#include <iostream>
#include <optional>

#include "app/editions.h"
#include "platform/text.h"
#include "tools/common/arguments.h"
#include "tools/common/edition_text.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"
#include "tools/patch-builder/commands.h"
#include "tools/patch-builder/patch_file.h"
#include "tools/patch-builder/record_simulation.h"

namespace {

// The patcher's exit status after a failure that it reports itself.
constexpr int kPatcherRefused = 3;

void PrintEnd(const std::string& finalLine, int status) {
  std::cout << "The patcher would end with \"" << finalLine << "\" and exit status " << status
            << ".\n";
}

void PrintStop(const std::string& message) {
  std::cout << "The patcher would print \"" << message << "\" and apply nothing.\n";
  PrintEnd(message, kPatcherRefused);
}

// Opens part `p` the way the patcher does, for reading and writing with no
// sharing and with its slice of the index, and closes it at once. Nothing
// is written. Gives the entry count, or why the open would fail.
std::optional<uint32_t> OpenAsThePatcher(GameFolder& game, unsigned p, std::string& why) {
  const std::wstring path = PathToWide(game.dir() / GameFolder::PartFileName(p));
  CMIROFile_BIN_ZD3 view;
  CFileException error;
  bool opened = false;
  try {
    opened = view.Open(path.c_str(), CFile::modeReadWrite | CFile::shareExclusive, &error);
  } catch (const CFileException& e) {
    why = "cannot read " + WideToUtf8(e.GetErrorMessage());
    return std::nullopt;
  }
  if (opened) return view.m_nEntryCount;
  // A reason from the read-only open names a missing file or index slice;
  // otherwise only the patcher's stricter open fails.
  try {
    game.Part(p);
  } catch (const ToolError& e) {
    why = e.what();
    return std::nullopt;
  }
  if (error.m_cause != CFileException::none)
    why = "cannot open " + WideToUtf8(error.GetErrorMessage()) +
          " for reading and writing with no sharing";
  else
    why = "cannot open LINKDATA.idx with no sharing: another program holds it";
  return std::nullopt;
}

// The patcher's part check, in its order: the first part that cannot be
// opened or whose count differs stops the run.
bool PartsPass(GameFolder& game, uint32_t edition) {
  const uint32_t* expected = EditionEntryCounts(edition);
  std::optional<uint32_t> counts[kPartCount];
  std::string why[kPartCount];
  bool all = true;
  for (unsigned p = 0; p < kPartCount; ++p) {
    counts[p] = OpenAsThePatcher(game, p, why[p]);
    all = all && counts[p].has_value();
  }
  const std::string installation = "Installation " + PathToUtf8(game.dir()) + ": ";
  if (all) {
    uint32_t found[kPartCount];
    bool match = true;
    for (unsigned p = 0; p < kPartCount; ++p) {
      found[p] = *counts[p];
      match = match && found[p] == expected[p];
    }
    std::cout << installation << "entry counts " << CountsText(found);
    if (match)
      std::cout << ", as edition " << edition << " expects.\n";
    else
      std::cout << ", but edition " << edition << " expects " << CountsText(expected) << ".\n";
  }
  for (unsigned p = 0; p < kPartCount; ++p) {
    if (!counts[p]) {
      std::cout << installation << why[p] << ".\n";
      PrintStop("Can't open " + GameFolder::PartFileName(p));
      return false;
    }
    if (*counts[p] != expected[p]) {
      if (!all)
        std::cout << installation << GameFolder::PartFileName(p) << " has " << *counts[p]
                  << " entries, but edition " << edition << " expects " << expected[p] << ".\n";
      PrintStop("Invalid " + GameFolder::PartFileName(p));
      return false;
    }
  }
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
    std::cout << "A record names a part above 3 or data outside the file.\n";
    PrintStop("Invalid patch data");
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
  if (applied == withData) {
    PrintEnd("Success!", 0);
    return kExitOk;
  }
  PrintEnd("Failed: " + std::to_string(withData - applied) + " of " + std::to_string(withData) +
               " patches were not applied",
           kPatcherRefused);
  return kExitProblemsFound;
}
