// Patch files: the payload alone, as `patch-builder build --patch-file`
// writes it, given to the patcher as arguments (or dropped onto it).
#pragma once

#include <string>

// Whether the file `path` is to be read as a patch: it ends in the
// payload's magic, or its name ends in ".patch" (a damaged patch file is
// then refused as such rather than taken for the folder that holds it).
bool IsPatchFileArgument(const std::wstring& path);
