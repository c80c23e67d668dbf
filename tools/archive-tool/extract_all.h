// archive-tool extract --all: every selected entry, decoded, into a new
// folder tree, in one pass over the archive.
#pragma once

#include "tools/common/arguments.h"

// Takes the parsed extract arguments (--all given); returns the exit status.
int ExtractAll(const ParsedArguments& parsed);
