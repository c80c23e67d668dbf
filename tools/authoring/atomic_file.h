// Writing a file so that it appears whole or not at all: the bytes go to a
// temporary file beside it, which replaces the target only once complete.
#pragma once

#include <filesystem>

#include "tools/authoring/bytes.h"

namespace authoring {

// Writes `data` to `path`, replacing any file there only on success; on
// failure raises std::runtime_error naming the file and leaves `path` as it
// was. `executable` adds the execute permissions.
void WriteFileAtomically(const std::filesystem::path& path, const Bytes& data,
                         bool executable = false);

}  // namespace authoring
