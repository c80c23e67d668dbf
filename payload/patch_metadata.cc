#include "payload/patch_metadata.h"

#include <cstdint>
#include <cstdio>

#include "payload/patch_format.h"
#include "platform/safe_text.h"
#include "platform/text.h"

std::string MetadataValueProblem(std::string_view value, size_t maxChars) {
  if (value.empty()) return "is empty";
  size_t chars = 0;
  for (size_t at = 0; at < value.size(); ++chars) {
    uint32_t cp;
    const size_t length = DecodeUtf8(value, at, cp);
    if (length == 0) return "is not valid UTF-8";
    at += length;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
      return "holds a control character (such as a tab or a line break)";
    if (IsUnsafeCodePoint(cp)) {
      char mark[8];
      std::snprintf(mark, sizeof mark, "%04X", static_cast<unsigned>(cp));
      return std::string("holds U+") + mark + ", an invisible mark that can hide or reorder text";
    }
  }
  if (chars > maxChars)
    return "has " + std::to_string(chars) + " characters, more than the " +
           std::to_string(maxChars) + " allowed";
  return {};
}

std::string EncodeMetadata(const PatchMetadata& metadata) {
  std::string out;
  for (const MetadataField& f : kMetadataFields) {
    const std::string& value = metadata.*f.value;
    if (!value.empty()) out += std::string(f.key) + "=" + value + "\n";
  }
  return out;
}

std::optional<PatchMetadata> DecodeMetadata(std::string_view bytes) {
  if (bytes.size() > kMaxMetadataLength) return std::nullopt;
  PatchMetadata metadata;
  while (!bytes.empty()) {
    // Each line needs its line break, the last one too, so text cut off mid-line is refused.
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    // The first equals sign splits the line, so "title=a=b" gives the value "a=b".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    for (const MetadataField& f : kMetadataFields) {
      if (key != f.key) continue;
      std::string& slot = metadata.*f.value;
      // A filled slot means the key came before; this works because empty values are refused.
      if (!slot.empty() || !MetadataValueProblem(value, f.maxChars).empty()) return std::nullopt;
      slot = value;
    }
    // A key of a later builder is passed over, but must still be text.
    if (!MetadataValueProblem(line, kMaxMetadataLength).empty()) return std::nullopt;
  }
  return metadata;
}

std::string DescribeMetadata(const PatchMetadata& metadata) {
  std::string out;
  if (!metadata.title.empty()) out = "\"" + metadata.title + "\"";
  if (!metadata.version.empty()) out += (out.empty() ? "version " : " version ") + metadata.version;
  if (!metadata.author.empty()) out += (out.empty() ? "by " : " by ") + metadata.author;
  return out;
}
