// The names of the temporary files that a durable replacement writes
// beside its target: "<target's name>.partial-<stamp>-<attempt>", where the
// stamp is 16 lowercase hexadecimal digits drawn once per process and the
// attempt counts the names tried. Made and recognised in one place, so
// that a sweep of stale ones can never take a name of anyone else's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// How many temporary names a write tries before it gives up.
inline constexpr unsigned kTemporaryNameAttempts = 32;
inline constexpr size_t kTemporaryStampLength = 16;

// kTemporaryStampLength lowercase hexadecimal digits, drawn once per
// process, so that two processes writing the same file start from
// different names.
const std::string& ProcessTemporaryStamp();

// The name of attempt `attempt` for `target`, in `target`'s folder.
// `stamp` must be kTemporaryStampLength lowercase hexadecimal digits.
std::filesystem::path TemporaryName(const std::filesystem::path& target, const std::string& stamp,
                                    unsigned attempt);

// Whether `name` (a name alone, no folder) is one that TemporaryName makes
// for a target named `targetName`, exactly: same case, a stamp of the
// right form, an attempt below kTemporaryNameAttempts without leading zeros.
bool IsTemporaryNameFor(std::wstring_view name, std::wstring_view targetName);

}  // namespace platform
