// The common frame of a tool's wmain: arguments as UTF-8, every failure
// turned into one message on standard error and a non-zero exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

// "NAME from " and the patcher's version line: the project version and the
// versions of the patch data and undo journal formats it reads and writes.
std::string ToolVersionText(const char* name);

// Runs `body` with the arguments after the program name, or prints the
// version when they ask for it (--version anywhere before --help or "--"). A UsageError
// prints "NAME: MESSAGE" and a pointer to --help, any other failure
// "NAME: error: MESSAGE"; both give kExitError.
int RunTool(const char* name, int argc, wchar_t* argv[],
            const std::function<int(const std::vector<std::string>&)>& body);
