/*
 * Builds part file names and reads them back into a part number and the path of the shared index,
 * with ASCII-only case folding.
 */
#include "archive/archive_files.h"

#include <cwchar>

namespace {
wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c; }
}  // namespace

std::wstring PartFileName(unsigned part) {
  return std::wstring(kPartNames[part]) + kPartFileExtension;
}

bool EndsWithNoCase(const wchar_t* text, const wchar_t* suffix) {
  if (text == nullptr || suffix == nullptr || *text == L'\0' || *suffix == L'\0') return false;
  const size_t textLen = std::wcslen(text);
  const size_t suffixLen = std::wcslen(suffix);
  if (textLen < suffixLen) return false;
  const wchar_t* tail = text + (textLen - suffixLen);
  // Compares the ends only, so a folder before the name does not matter.
  for (size_t i = 0; i < suffixLen; ++i)
    if (FoldAscii(tail[i]) != FoldAscii(suffix[i])) return false;
  return true;
}

std::optional<ParsedPartName> ParsePartFileName(const std::wstring& name) {
  static const wchar_t* const kSuffixes[] = {L"0.bin", L"1.bin", L"2.bin", L"3.bin"};
  for (unsigned part = 0; part < 4; ++part) {
    // Each suffix has five characters, so a match is long enough for the cut: data2.BIN gives part
    // 2 and data.idx.
    if (EndsWithNoCase(name.c_str(), kSuffixes[part]))
      return ParsedPartName{part, name.substr(0, name.size() - 5) + L".idx"};
  }
  return std::nullopt;
}
