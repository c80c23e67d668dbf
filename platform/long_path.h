// Paths longer than the classic 260-character limit of Windows: passed to
// the system in their long form ("\\?\C:\..." or "\\?\UNC\server\..."),
// which the file functions take up to 32,767 characters. Windows only:
// other systems have no such limit.
#pragma once

#include <string>

namespace platform {

// `path` as the system should be given it: unchanged while its full form
// is short enough, else that full form (from the current folder when it
// is relative) with the long-path prefix, its slashes turned to
// backslashes and its "." and ".." steps resolved, as the prefix wants.
std::wstring LongPathForm(const std::wstring& path);

// The same rule on a full path alone, without asking the system: for the
// tests. `full` is absolute ("C:\..." or "\\server\share\...").
std::wstring LongFormOfFullPath(const std::wstring& full);

}  // namespace platform
