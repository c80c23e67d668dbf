// Whether a new file could be made, asked without making one: a dry run
// predicts a failure to create a file without leaving anything on disk,
// not even for a moment.
#pragma once

#include <string>

// Whether this process may add the name `path` (relative or not) to its
// folder, judged from the folder's permissions alone. POSIX: the folder
// must be writable and searchable for the effective user (faccessat with
// AT_EACCESS), which also fails on a read-only file system. Windows: the
// folder must open with the right to add a file (FILE_ADD_FILE), which
// its access control list and a write-protected volume decide. A full
// disk or quota is not foreseen.
bool CouldCreateFile(const std::wstring& path);
