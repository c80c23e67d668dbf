// Part file names: "...N.bin" in any letter case, N the part number, and
// the index file beside them.
#pragma once

#include <optional>
#include <string>

// True when `text` ends in `suffix`, ASCII letters compared without case.
// False when either is null or empty or the text is the shorter.
bool EndsWithNoCase(const wchar_t* text, const wchar_t* suffix);

struct PartFileName {
  unsigned partNumber;     // 0 to 3
  std::wstring indexPath;  // the name with its last five characters as ".idx"
};

// Part number and index path of a part file name; nullopt when the name
// does not end in 0.bin to 3.bin.
[[nodiscard]] std::optional<PartFileName> ParsePartFileName(const std::wstring& name);
