// The names of the archive's files: four parts, the index they share and
// the undo journal, all in one folder.
#pragma once

#include <optional>
#include <string>

inline constexpr unsigned kPartCount = 4;

inline constexpr const wchar_t* kPartNames[kPartCount] = {L"LINKDATA0", L"LINKDATA1", L"LINKDATA2",
                                                          L"LINKDATA3"};
inline constexpr const wchar_t* kPartFileExtension = L".BIN";
inline constexpr const wchar_t* kIndexFileName = L"LINKDATA.idx";
inline constexpr wchar_t kUndoJournalFileName[] = L"LINKDATA.undo";

// "LINKDATAn.BIN" for part n.
std::wstring PartFileName(unsigned part);

// True when `text` ends in `suffix`, ASCII letters compared without case.
// False when either is null or empty or the text is the shorter.
bool EndsWithNoCase(const wchar_t* text, const wchar_t* suffix);

struct ParsedPartName {
  unsigned partNumber;     // 0 to 3
  std::wstring indexPath;  // the name with its last five characters as ".idx"
};

// Part number and index path of a part file name ("...N.bin" in any letter
// case, N from 0 to 3); nullopt for any other name.
[[nodiscard]] std::optional<ParsedPartName> ParsePartFileName(const std::wstring& name);
