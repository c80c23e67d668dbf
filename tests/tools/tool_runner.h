// Running the companion tools as separate processes, with both output
// streams captured.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tools_testing {

struct ToolResult {
  std::string out;
  std::string err;
  int exitCode = -1;
};

// Runs the built `patch-builder` or `archive-tool` (by that name) with the
// arguments, in `cwd`, with standard input empty.
ToolResult RunTool(const std::string& tool, const std::vector<std::string>& args,
                   const std::filesystem::path& cwd = std::filesystem::current_path());

// Runs a tool with standard error on a pseudo-terminal and standard
// output discarded; returns what the terminal showed.
ToolResult RunToolOnTerminal(const std::string& tool, const std::vector<std::string>& args);

// The path of a built tool.
std::filesystem::path ToolPath(const std::string& tool);

}  // namespace tools_testing
