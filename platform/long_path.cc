#include "platform/long_path.h"

#include <vector>

namespace platform {
namespace {

// CreateDirectory's limit: a folder must leave room for an 8.3 name.
constexpr size_t kClassicLimit = 248;

bool IsSlash(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

std::wstring LongFormOfFullPath(const std::wstring& full) {
  if (full.size() < kClassicLimit || full.rfind(L"\\\\?\\", 0) == 0) return full;
  std::wstring root, rest;
  if (full.size() >= 3 && full[1] == L':' && IsSlash(full[2])) {
    root = L"\\\\?\\" + full.substr(0, 2);
    rest = full.substr(3);
  } else if (full.size() > 2 && IsSlash(full[0]) && IsSlash(full[1])) {
    root = L"\\\\?\\UNC";
    rest = full.substr(2);
  } else {
    return full;  // not a full path: nothing to make long
  }
  // The prefix turns off the system's own clean-up of the path.
  std::vector<std::wstring> steps;
  size_t at = 0;
  while (at <= rest.size()) {
    size_t end = at;
    while (end < rest.size() && !IsSlash(rest[end])) ++end;
    const std::wstring step = rest.substr(at, end - at);
    if (step == L"..") {
      if (!steps.empty()) steps.pop_back();
    } else if (!step.empty() && step != L".") {
      steps.push_back(step);
    }
    at = end + 1;
  }
  std::wstring out = root;
  for (const std::wstring& step : steps) out += L"\\" + step;
  return out;
}

}  // namespace platform
