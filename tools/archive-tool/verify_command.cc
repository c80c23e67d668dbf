// archive-tool verify: decodes every compressed entry, as an expansion
// would, and reports each one that fails.
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "archive/extent.h"
#include "tools/archive-tool/commands.h"
#include "tools/archive-tool/progress_display.h"
#include "tools/common/arguments.h"
#include "tools/common/game_folder.h"
#include "tools/common/json_writer.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"

namespace {

// What can be wrong with an entry, with the words for people and the key
// for --json.
struct Problem {
  const char* text;
  const char* key;
};
constexpr Problem kPlaceholder = {"compressed with a placeholder size, not decoded",
                                  "placeholder_size"};
constexpr Problem kPastTheEnd = {"runs past the end of the part file", "past_end_of_part"};
constexpr Problem kDoesNotDecode = {"does not decode", "does_not_decode"};

struct Tally {
  uint64_t entries = 0;
  uint64_t compressed = 0;
  uint64_t failed = 0;
  uint64_t placeholders = 0;
};

class Reporter {
 public:
  Reporter(ProgressDisplay& progress, JsonWriter* json) : progress_(progress), json_(json) {}

  void Report(unsigned part, uint32_t i, CMIROFile_BIN_ZD3& view, const Problem& problem) {
    if (json_ != nullptr) {
      json_->BeginObject().Key("part").Number(part).Key("index").Number(i);
      json_->Key("problem").String(problem.key);
      json_->Key("offset").Number(view.GetEntryOffset(i));
      json_->Key("stored_size").Number(view.GetEntryStoredSize(i));
      json_->Key("size").Number(view.GetEntrySize(i));
      json_->EndObject();
      return;
    }
    progress_.Clear();
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s entry %" PRIu32 ": %s (offset %" PRIu64 ", stored %" PRIu32 ", size %" PRIu32
                  ")\n",
                  GameFolder::PartFileName(part).c_str(), i, problem.text, view.GetEntryOffset(i),
                  view.GetEntryStoredSize(i), view.GetEntrySize(i));
    std::cout << line << std::flush;
  }

 private:
  ProgressDisplay& progress_;
  JsonWriter* json_;
};

void VerifyPart(GameFolder& game, unsigned part, ProgressDisplay& progress, Reporter& reporter,
                Tally& tally) {
  CMIROFile_BIN_ZD3& view = game.Part(part);
  const uint64_t partLength = view.GetLength();
  const std::string label = "Verifying " + GameFolder::PartFileName(part);
  for (uint32_t i = 0; i < view.GetEntryCount(); ++i) {
    progress.Update(label, i, view.GetEntryCount());
    ++tally.entries;
    const bool compressed = view.IsEntryCompressed(i);
    if (compressed && view.GetEntrySize(i) == 0) {
      // No decoded size to decode to; the patcher cannot expand it either.
      ++tally.placeholders;
      reporter.Report(part, i, view, kPlaceholder);
      continue;
    }
    if (!LiesWithin(view.GetEntryOffset(i), view.GetEntryStoredSize(i), partLength)) {
      ++tally.failed;
      reporter.Report(part, i, view, kPastTheEnd);
      continue;
    }
    if (!compressed) continue;
    ++tally.compressed;
    if (!view.ReadEntryData(i).bytes) {
      ++tally.failed;
      reporter.Report(part, i, view, kDoesNotDecode);
    }
  }
  progress.Update(label, view.GetEntryCount(), view.GetEntryCount());
}

}  // namespace

int VerifyCommand(const Args& args) {
  const ParsedArguments parsed = ParseArguments(args, {{"--json", false}});
  ExpectPositional(parsed, 1, "DIR");
  GameFolder game(PathFromUtf8(parsed.positional[0]));
  // Every part must open before the first report, or a missing part would
  // only show at the end of a long run.
  for (unsigned part = 0; part < kPartCount; ++part) game.Part(part);

  // The JSON document is printed only once complete, so that a failure
  // part way leaves no half document on standard output.
  std::ostringstream document;
  JsonWriter json(document);
  const bool asJson = parsed.Has("--json");
  if (asJson) json.BeginObject().Key("problems").BeginArray();
  Tally tally;
  {
    ProgressDisplay progress;
    Reporter reporter(progress, asJson ? &json : nullptr);
    for (unsigned part = 0; part < kPartCount; ++part)
      VerifyPart(game, part, progress, reporter, tally);
  }
  if (asJson) {
    json.EndArray();
    json.Key("entries_checked").Number(tally.entries);
    json.Key("compressed_decoded").Number(tally.compressed);
    json.Key("failed").Number(tally.failed);
    json.Key("placeholders_skipped").Number(tally.placeholders);
    json.EndObject().Finish();
    std::cout << document.str();
  } else {
    std::cout << "Checked " << tally.entries << " entries, " << tally.compressed
              << " of them compressed and decoded: " << tally.failed << " failed";
    if (tally.placeholders > 0)
      std::cout << ", " << tally.placeholders << " compressed with a placeholder size skipped";
    std::cout << ".\n";
  }
  return tally.failed == 0 ? kExitOk : kExitProblemsFound;
}
