// archive-tool undo: takes back the newest patch run recorded in a game
// folder, exactly as the patch executable's --undo does.
#include <iostream>

#include "app/undo_newest_run.h"
#include "platform/text.h"
#include "tools/archive-tool/commands.h"
#include "tools/common/arguments.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"

int UndoCommand(const Args& args) {
  const ParsedArguments parsed = ParseArguments(args, {{"--run", true}, {"--all", false}});
  ExpectPositional(parsed, 1, "DIR");
  UndoChoice choice;
  if (parsed.Has("--run") && parsed.Has("--all"))
    throw UsageError("--run and --all exclude each other");
  if (const auto run = parsed.Value("--run")) {
    choice.kind = UndoChoice::Kind::kRun;
    choice.run = NumberArgument(*run, "--run");
  } else if (parsed.Has("--all")) {
    choice.kind = UndoChoice::Kind::kAll;
  }
  const UndoReport report = UndoRecordedRun(PathToWide(PathFromUtf8(parsed.positional[0])), choice);
  std::string text = WideToUtf8(report.message);
  if (report.ok()) {
    std::cout << text;
    return kExitOk;
  }
  if (report.status == UndoStatus::kNothingToUndo) {
    std::cout << text;
    return kExitProblemsFound;
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // Why, as the patch's own --undo says it on standard error.
  std::string reason = WideToUtf8(report.reason);
  if (!reason.empty() && reason.back() == '\n') reason.pop_back();
  if (!reason.empty()) text += "\n" + reason;
  throw ToolError(text);
}
