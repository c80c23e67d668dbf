// Writing a file so that it appears whole or not at all: the bytes go to a
// temporary file beside it, which replaces the target only once complete
// and on disk.
#pragma once

#include <filesystem>

#include "tools/authoring/bytes.h"

namespace authoring {

// How many temporary names a write tries before it gives up.
inline constexpr unsigned kTemporaryNameAttempts = 32;

// The temporary name that attempt `attempt` (0 to kTemporaryNameAttempts - 1)
// of a write to `path` uses in this process: beside `path`, so that the final
// rename stays on one file system.
std::filesystem::path TemporaryNameFor(const std::filesystem::path& path, unsigned attempt);

// Writes `data` to `path`, replacing any file there only on success; on
// failure raises std::runtime_error naming `path` (never the temporary file)
// with the system's reason, and leaves `path` as it was. The temporary file
// is created new: a file or link that already has its name is never written
// or followed, another name is tried. `executable` adds the execute
// permissions that the umask allows.
void WriteFileAtomically(const std::filesystem::path& path, const Bytes& data,
                         bool executable = false);

}  // namespace authoring
