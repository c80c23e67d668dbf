#include "tools/common/tool_main.h"

#include <exception>
#include <iostream>

#include "journal/journal_format.h"
#include "payload/version_text.h"
#include "platform/exceptions.h"
#include "platform/safe_text.h"
#include "platform/text.h"
#include "tools/common/tool_error.h"

namespace {

// Whether the command line asks for the version: "--version" before any
// "--help" (which the tool's own help answers) and before "--".
bool AsksForVersion(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--" || arg == "-h" || arg == "--help") return false;
    if (arg == "--version") return true;
  }
  return false;
}

}  // namespace

std::string ToolVersionText(const char* name) {
  return std::string(name) + " from " + WideToUtf8(VersionText(undo_layout::kFormatVersion));
}

int RunTool(const char* name, int argc, wchar_t* argv[],
            const std::function<int(const std::vector<std::string>&)>& body) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(WideToUtf8(argv[i]));
  std::string message;
  try {
    const int status =
        AsksForVersion(args) ? (std::cout << ToolVersionText(name), kExitOk) : body(args);
    std::cout.flush();
    if (!std::cout) {
      std::cerr << name << ": error: cannot write to standard output\n";
      return kExitError;
    }
    return status;
  } catch (const UsageError& e) {
    std::cerr << name << ": " << SafeUtf8(e.what()) << "\nTry '" << name << " --help'.\n";
    return kExitError;
  } catch (const std::exception& e) {
    // The standard library's out-of-memory names no size.
    message = IsOutOfMemory(e) && !dynamic_cast<const CException*>(&e) ? "out of memory" : e.what();
  }
  std::cout.flush();
  // One line for each problem when a failure lists several.
  size_t start = 0;
  while (start <= message.size()) {
    size_t end = message.find('\n', start);
    if (end == std::string::npos) end = message.size();
    // Messages name files and arguments: shown escaped, like the patcher's.
    std::cerr << name << ": error: " << SafeUtf8(message.substr(start, end - start)) << "\n";
    start = end + 1;
  }
  return kExitError;
}
