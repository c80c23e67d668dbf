/*
 * Builds the names of temporary files from a target's name, a random stamp and an attempt number,
 * and recognises such names again. The stamp is drawn on first use and then kept for the life of
 * the process. Building and recognising spell out the pattern separately, so a change to one needs
 * the same change in the other.
 */
#include "platform/temporary_name.h"

#include <cstdint>
#include <random>

namespace platform {

namespace {

// The same text stands as a narrow literal in TemporaryName.
constexpr std::wstring_view kMarker = L".partial-";

bool IsStampDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

}  // namespace

const std::string& ProcessTemporaryStamp() {
  static const std::string stamp = [] {
    std::random_device device;
    const uint64_t value = (uint64_t{device()} << 32) | device();
    std::string text(kTemporaryStampLength, '0');
    // Takes the highest four bits first: the shift is 60 for digit 0 and 0 for digit 15.
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 0xF];
    return text;
  }();
  return stamp;
}

std::filesystem::path TemporaryName(const std::filesystem::path& target, const std::string& stamp,
                                    unsigned attempt) {
  std::filesystem::path name = target.filename();
  name += ".partial-" + stamp + "-" + std::to_string(attempt);
  return target.parent_path() / name;
}

bool IsTemporaryNameFor(std::wstring_view name, std::wstring_view targetName) {
  if (targetName.empty() || name.substr(0, targetName.size()) != targetName) return false;
  // The match above proves `name` is at least this long; substr would throw otherwise.
  std::wstring_view rest = name.substr(targetName.size());
  if (rest.substr(0, kMarker.size()) != kMarker) return false;
  rest.remove_prefix(kMarker.size());
  // The 2 covers the hyphen and at least one attempt digit.
  if (rest.size() < kTemporaryStampLength + 2) return false;
  for (size_t i = 0; i < kTemporaryStampLength; ++i) {
    if (!IsStampDigit(rest[i])) return false;
  }
  if (rest[kTemporaryStampLength] != L'-') return false;
  const std::wstring_view attempt = rest.substr(kTemporaryStampLength + 1);
  // At most two digits: every attempt is below 100.
  static_assert(kTemporaryNameAttempts <= 100);
  // So "0" and "31" pass, while "07" is refused here and "32" by the final comparison.
  if (attempt.size() > 2 || (attempt.size() == 2 && attempt[0] == L'0')) return false;
  unsigned value = 0;
  for (wchar_t c : attempt) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<unsigned>(c - L'0');
  }
  return value < kTemporaryNameAttempts;
}

}  // namespace platform
