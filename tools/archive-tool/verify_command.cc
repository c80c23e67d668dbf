// archive-tool verify: decodes every compressed entry, as an expansion
// would, and reports each one that fails.
#include <cinttypes>
#include <cstdio>
#include <iostream>

#include "archive/extent.h"
#include "tools/archive-tool/commands.h"
#include "tools/archive-tool/progress_display.h"
#include "tools/common/arguments.h"
#include "tools/common/game_folder.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"

namespace {

struct Tally {
  uint64_t entries = 0;
  uint64_t compressed = 0;
  uint64_t failed = 0;
  uint64_t placeholders = 0;
};

void Report(ProgressDisplay& progress, unsigned part, uint32_t i, CMIROFile_BIN_ZD3& view,
            const char* what) {
  progress.Clear();
  char line[256];
  std::snprintf(line, sizeof line,
                "%s entry %" PRIu32 ": %s (offset %" PRIu64 ", stored %" PRIu32
                ", size %" PRIu32 ")\n",
                GameFolder::PartFileName(part).c_str(), i, what, view.GetEntryOffset(i),
                view.GetEntryStoredSize(i), view.GetEntrySize(i));
  std::cout << line << std::flush;
}

void VerifyPart(GameFolder& game, unsigned part, ProgressDisplay& progress, Tally& tally) {
  CMIROFile_BIN_ZD3& view = game.Part(part);
  const uint64_t partLength = view.GetLength();
  const std::string label = "Verifying " + GameFolder::PartFileName(part);
  for (uint32_t i = 0; i < view.m_nEntryCount; ++i) {
    progress.Update(label, i, view.m_nEntryCount);
    ++tally.entries;
    const bool compressed = view.IsEntryCompressed(i);
    if (compressed && view.GetEntrySize(i) == 0) {
      // No decoded size to decode to; the patcher cannot expand it either.
      ++tally.placeholders;
      Report(progress, part, i, view, "compressed with a placeholder size, not decoded");
      continue;
    }
    if (!LiesWithin(view.GetEntryOffset(i), view.GetEntryStoredSize(i), partLength)) {
      ++tally.failed;
      Report(progress, part, i, view, "runs past the end of the part file");
      continue;
    }
    if (!compressed) continue;
    ++tally.compressed;
    if (!view.ReadEntryData(i).bytes) {
      ++tally.failed;
      Report(progress, part, i, view, "does not decode");
    }
  }
  progress.Update(label, view.m_nEntryCount, view.m_nEntryCount);
}

}  // namespace

int VerifyCommand(const Args& args) {
  const ParsedArguments parsed = ParseArguments(args, {});
  ExpectPositional(parsed, 1, "DIR");
  GameFolder game(PathFromUtf8(parsed.positional[0]));
  // Every part must open before the first report, or a missing part would
  // only show at the end of a long run.
  for (unsigned part = 0; part < kPartCount; ++part) game.Part(part);

  Tally tally;
  {
    ProgressDisplay progress;
    for (unsigned part = 0; part < kPartCount; ++part) VerifyPart(game, part, progress, tally);
  }
  std::cout << "Checked " << tally.entries << " entries, " << tally.compressed
            << " of them compressed and decoded: " << tally.failed << " failed";
  if (tally.placeholders > 0)
    std::cout << ", " << tally.placeholders << " compressed with a placeholder size skipped";
  std::cout << ".\n";
  return tally.failed == 0 ? kExitOk : kExitProblemsFound;
}
