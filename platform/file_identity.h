// Whether a name still refers to the file a program holds open. Another
// program may rename a file over the name, or remove it, while we hold the
// file: our reads and writes then go on reaching the file we hold, which
// the folder no longer shows. A file's identity is its device and inode
// (POSIX) or its volume serial number and file ID (Windows), the same
// text whether it is asked of the open file (CFile::Identity) or of a name.
// A name that leads to the file through a link it was opened by still
// refers to it.
#pragma once

#include <string>

#include "platform/file.h"

namespace platform {

// How a link as the name's last step counts: as the file it leads to (for
// a file opened through links), or as a file of its own, never followed
// (for a file opened with CFile::openNoFollow, which is never a link).
enum class LinkAtName { kFollow, kIsItself };

// The identity of what `path` names now. Empty when nothing is there, or
// the name cannot be asked.
std::string IdentityAtPath(const std::wstring& path, LinkAtName link);

// Whether `path` names the very file `file` holds open, asked the way the
// file was opened. Raises CFileException when the open file cannot be asked.
bool NameRefersTo(const std::wstring& path, const CFile& file, LinkAtName link);

}  // namespace platform
