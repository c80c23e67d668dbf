// archive-tool status: the patch runs recorded in a game folder and what
// became of each, as the patch executable's --status says; reads only.
#include <iostream>

#include "app/run_status.h"
#include "platform/text.h"
#include "tools/archive-tool/commands.h"
#include "tools/common/arguments.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"

int StatusCommand(const Args& args) {
  const ParsedArguments parsed = ParseArguments(args, {{"--json", false}});
  ExpectPositional(parsed, 1, "GAMEDIR");
  const StatusReport report = ReadRunStatus(PathToWide(PathFromUtf8(parsed.positional[0])));
  if (!report.ok) {
    std::string text = WideToUtf8(report.message);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    throw ToolError(text);
  }
  std::cout << (parsed.Has("--json") ? StatusJson(report) : WideToUtf8(StatusText(report)));
  return kExitOk;
}
