// patch-builder check: what a patch would do in a game folder. It is the
// patcher's own run, on files whose writes are kept in memory: its lines,
// and then what they mean.
#include <filesystem>
#include <iostream>

#include "app/dry_run.h"
#include "platform/text.h"
#include "tools/common/arguments.h"
#include "tools/common/edition_text.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"
#include "tools/patch-builder/commands.h"
#include "tools/patch-builder/patch_file.h"

namespace fs = std::filesystem;

namespace {

// Runs in `dir` as the patcher runs in its folder, and comes back.
class InFolder {
 public:
  explicit InFolder(const fs::path& dir) : previous_(fs::current_path()) {
    std::error_code error;
    fs::current_path(dir, error);
    if (error) throw ToolError("cannot enter " + PathToUtf8(dir) + ": " + error.message());
  }
  ~InFolder() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
  }

 private:
  fs::path previous_;
};

}  // namespace

int CheckCommand(const Args& args) {
  const ParsedArguments parsed = ParseArguments(args, {});
  ExpectPositional(parsed, 2, "PATCH GAMEDIR");
  const fs::path patchPath = fs::absolute(PathFromUtf8(parsed.positional[0]));
  const fs::path gameDir = PathFromUtf8(parsed.positional[1]);
  PatchFile patch;
  ReadPatchFile(patchPath, patch);
  const uint32_t edition = patch.header.edition;
  std::cout << parsed.positional[0] << ": edition " << edition << " ("
            << EditionLayoutName(edition) << "), " << patch.header.recordCount << " records\n"
            << std::flush;
  patch.file.Close();

  DryRunResult result;
  {
    InFolder in(gameDir);
    result = DryRunPatch(PathToWide(patchPath));
  }
  std::cout << WideToUtf8(DryRunReport(result));
  return result.outcome == RunOutcome::kSucceeded ? kExitOk : kExitProblemsFound;
}
