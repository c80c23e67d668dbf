// The subcommands of archive-tool; each takes the arguments after its name
// and returns the exit status.
#pragma once

#include <string>
#include <vector>

using Args = std::vector<std::string>;

int ListCommand(const Args& args);
int ExtractCommand(const Args& args);
int EditionCommand(const Args& args);
int VerifyCommand(const Args& args);
int DiffCommand(const Args& args);
int UndoCommand(const Args& args);
int ReplaceCommand(const Args& args);
int StatusCommand(const Args& args);
