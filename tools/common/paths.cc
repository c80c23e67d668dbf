/*
 * Goes through char8_t strings because std::filesystem::path takes a plain std::string in the
 * platform's native narrow encoding, which need not be UTF-8.
 */
#include "tools/common/paths.h"

#include "platform/text.h"

std::filesystem::path PathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::wstring PathToWide(const std::filesystem::path& path) { return Utf8ToWide(PathToUtf8(path)); }
