/*
 * Starts a built tool from TOOLS_DIR as a child process and hands back its output and exit code.
 * The two public runners differ only in where they send the child's streams; both pass through
 * RunWith, which puts the tool's path in front of the arguments, waits with a time limit and fills
 * in the ToolResult.
 */
#include "tests/tools/tool_runner.h"

#include <chrono>

#include "testing/subprocess.h"

namespace tools_testing {

namespace fs = std::filesystem;
using testing_support::Redirect;

fs::path ToolPath(const std::string& tool) { return fs::path(TOOLS_DIR) / tool; }

namespace {

ToolResult RunWith(const std::string& tool, const std::vector<std::string>& args,
                   const testing_support::SubprocessOptions& options) {
  std::vector<std::string> argv{ToolPath(tool).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // A tool that waits on something forever fails the test instead of hanging it.
  testing_support::RunOptions run;
  run.timeout = std::chrono::seconds(120);
  const testing_support::RunResult ran = testing_support::Run(argv, options, run);
  ToolResult result{ran.out, ran.err, ran.status.code};
  // The note goes into err because tests print err when an exit code is not the expected one, so a
  // timeout explains itself there.
  if (ran.timedOut) result.err += "\n(killed: still running after 120 seconds)";
  return result;
}

}  // namespace

ToolResult RunTool(const std::string& tool, const std::vector<std::string>& args,
                   const fs::path& cwd) {
  testing_support::SubprocessOptions options;
  options.cwd = cwd;
  options.in = Redirect::Null();
  options.out = Redirect::Pipe();
  options.err = Redirect::Pipe();
  return RunWith(tool, args, options);
}

ToolResult RunToolOnTerminal(const std::string& tool, const std::vector<std::string>& args) {
  testing_support::SubprocessOptions options;
  options.in = Redirect::Null();
  options.out = Redirect::Null();
  options.err = Redirect::Terminal();
  return RunWith(tool, args, options);
}

}  // namespace tools_testing
