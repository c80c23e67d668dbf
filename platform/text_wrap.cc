#include "platform/text_wrap.h"

std::wstring WrapAtWords(const std::wstring& line, unsigned width) {
  if (width == 0 || line.size() <= width) return line + L'\n';
  std::wstring out, current;
  size_t at = 0;
  while (at < line.size()) {
    const size_t space = line.find(L' ', at);
    const size_t end = space == std::wstring::npos ? line.size() : space;
    const std::wstring word = line.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    if (!current.empty() && current.size() + 1 + word.size() > width) {
      out += current + L'\n';
      current.clear();
    }
    current += (current.empty() ? L"" : L" ") + word;
  }
  return out + current + L'\n';
}
