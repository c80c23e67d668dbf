// Where a name leads: the file that opening it would reach once every
// symbolic link (and, on Windows, every junction or other reparse point)
// on the way has been followed.
#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// The path of what opening `path` reaches: `path` itself when nothing, or
// a file that is no link, is there; the end of the chain of links when
// `path` is one (where that end does not exist, the path it names, where
// the platform can tell). On Windows the final path of an existing file,
// so that a short 8.3 name gives the long one. Empty when a link leads
// nowhere that can be named (a loop, an unreadable link).
std::optional<std::filesystem::path> LinkTargetOf(const std::filesystem::path& path);

// The path of the file standard output writes to, when it is a file on
// disk with a name the system can give (a shell's "> file"); empty for a
// terminal, a pipe, or where the system cannot tell.
std::optional<std::filesystem::path> StandardOutputFile();

}  // namespace platform
