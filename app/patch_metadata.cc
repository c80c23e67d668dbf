/*
 * Turns patch metadata into `key=value` lines and back, and into one readable phrase. kFields ties
 * each key to its member and limit: encoding takes its order from the table, decoding looks keys
 * up in it. MetadataValueProblem is the gate for text, and an empty result from it means no
 * problem. The decoder applies it itself, but the encoder does not, so values must pass it first
 * if the output is to decode again.
 */
#include "app/patch_metadata.h"

#include <cstdint>
#include <cstdio>

#include "app/patch_format.h"
#include "app/safe_text.h"

namespace {

struct Field {
  const char* key;
  std::string PatchMetadata::*value;
  // Counted in code points, not bytes.
  size_t maxChars;
};
constexpr Field kFields[] = {
    {"title", &PatchMetadata::title, kMaxTitleChars},
    {"version", &PatchMetadata::version, kMaxVersionChars},
    {"author", &PatchMetadata::author, kMaxAuthorChars},
};

// Decodes one UTF-8 sequence at `at`; false for malformed, overlong or
// surrogate encodings.
bool NextCodePoint(std::string_view s, size_t& at, uint32_t& cp) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = byte(at);
  size_t extra;
  uint32_t min;
  if (lead < 0x80) {
    cp = lead;
    ++at;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return false;
  }
  // The lead byte and its `extra` followers must all be there: with 2 bytes left and `extra` 2,
  // this refuses before the loop would read past the end.
  if (s.size() - at <= extra) return false;
  for (size_t i = 1; i <= extra; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return false;
    // Each follower adds six bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  // `min` catches overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  at += extra + 1;
  return true;
}

}  // namespace

std::string MetadataValueProblem(std::string_view value, size_t maxChars) {
  if (value.empty()) return "is empty";
  size_t chars = 0;
  for (size_t at = 0; at < value.size(); ++chars) {
    uint32_t cp;
    if (!NextCodePoint(value, at, cp)) return "is not valid UTF-8";
    // A line break in a value would also end its line early in the encoded form.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
      return "holds a control character (such as a tab or a line break)";
    if (IsUnsafeCodePoint(cp)) {
      // Code points end at 10FFFF, so six digits and the terminator fit.
      char mark[8];
      std::snprintf(mark, sizeof mark, "%04X", static_cast<unsigned>(cp));
      return std::string("holds U+") + mark +
             ", an invisible mark that can hide or reorder text";
    }
  }
  if (chars > maxChars)
    return "has " + std::to_string(chars) + " characters, more than the " +
           std::to_string(maxChars) + " allowed";
  return {};
}

std::string EncodeMetadata(const PatchMetadata& metadata) {
  std::string out;
  for (const Field& f : kFields) {
    const std::string& value = metadata.*f.value;
    if (!value.empty()) out += std::string(f.key) + "=" + value + "\n";
  }
  return out;
}

std::optional<PatchMetadata> DecodeMetadata(std::string_view bytes) {
  if (bytes.size() > kMaxMetadataLength) return std::nullopt;
  PatchMetadata metadata;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    // The last line needs its line break too; text cut off in mid-line is refused.
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    // The first `=` splits the line, so a value may itself contain one.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    for (const Field& f : kFields) {
      if (key != f.key) continue;
      std::string& slot = metadata.*f.value;
      // Empty values are refused, so a filled slot can only mean that the key came twice.
      if (!slot.empty() || !MetadataValueProblem(value, f.maxChars).empty()) return std::nullopt;
      slot = value;
    }
    // A key of a later builder is passed over, but must still be text.
    if (!MetadataValueProblem(line, kMaxMetadataLength).empty()) return std::nullopt;
  }
  return metadata;
}

// Absent fields leave no stray space: title T, version 1.2 and author A give `"T" version 1.2 by
// A`, the author alone `by A`.
std::string DescribeMetadata(const PatchMetadata& metadata) {
  std::string out;
  if (!metadata.title.empty()) out = "\"" + metadata.title + "\"";
  if (!metadata.version.empty()) out += (out.empty() ? "version " : " version ") + metadata.version;
  if (!metadata.author.empty()) out += (out.empty() ? "by " : " by ") + metadata.author;
  return out;
}
