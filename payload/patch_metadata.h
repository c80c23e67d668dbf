// A patch's title, version and author, as our builder stores them in the
// payload (encoding in payload/patch_format.h). Shown by --help, --check and
// --undo; the run itself never prints them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct PatchMetadata {
  std::string title;  // UTF-8; empty: not given
  std::string version;
  std::string author;

  bool empty() const { return title.empty() && version.empty() && author.empty(); }
  bool operator==(const PatchMetadata&) const = default;
};

// The fields, in the order they are stored: each one's key and the most
// characters (not bytes) its value may hold.
struct MetadataField {
  const char* key;
  std::string PatchMetadata::*value;
  size_t maxChars;
};
inline constexpr MetadataField kMetadataFields[] = {
    {"title", &PatchMetadata::title, 80},
    {"version", &PatchMetadata::version, 24},
    {"author", &PatchMetadata::author, 80},
};

// Why `value` cannot be stored as a field of at most `maxChars`
// characters; empty when it can.
std::string MetadataValueProblem(std::string_view value, size_t maxChars);

// The stored bytes; every non-empty field must be acceptable.
std::string EncodeMetadata(const PatchMetadata& metadata);
// nullopt when `bytes` do not follow the encoding or break a limit.
std::optional<PatchMetadata> DecodeMetadata(std::string_view bytes);

// For people: `"Title" version V by A`, with what is given; empty when
// nothing is.
std::string DescribeMetadata(const PatchMetadata& metadata);
