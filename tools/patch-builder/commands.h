// The subcommands of patch-builder; each takes the arguments after its
// name and returns the exit status.
#pragma once

#include <string>
#include <vector>

using Args = std::vector<std::string>;

int BuildCommand(const Args& args);
int ListCommand(const Args& args);
int CheckCommand(const Args& args);
