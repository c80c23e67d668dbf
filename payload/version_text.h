// The line that --version prints, in the patcher and in every tool: the
// project's version and the versions of the formats it reads and writes.
#pragma once

#include <cstdint>
#include <string>

// `journalVersion` is the undo journal format written; `patch`, when
// given, describes the patch carried ("\"Fix one\" version 0.1").
std::wstring VersionText(uint32_t journalVersion, const std::wstring& patch = {});
