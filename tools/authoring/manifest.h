// The patch manifest: plain text, one record a line,
//   PART ENTRY TYPE FILE
// separated by white space. PART is 0 to 3, ENTRY the entry index in the
// reference layout, TYPE `data` (the whole entry) or `motion` (the motion
// region), FILE the replacement bytes, relative to the manifest's folder.
// A `#` at the start of a field starts a comment; blank lines are allowed.
// A field in double quotes may hold white space and `#` ("my file.bin");
// inside the quotes \" is a quote and \\ a backslash.
// A leading UTF-8 byte-order mark is skipped; a NUL byte is an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace authoring {

struct ManifestEntry {
  unsigned line = 0;  // 1-based line of the manifest
  uint32_t partNumber = 0;
  uint32_t entryIndex = 0;
  uint32_t type = 0;           // PATCH_TYPE_DATA or PATCH_TYPE_MOTION
  std::filesystem::path file;  // as written in the manifest
};

// Parses manifest text. Every problem found is appended to `errors` as
// "NAME:LINE: what" and its line yields no entry; parsing goes on so that
// one run reports them all. Checks the syntax, the part number, the type
// and that the entry index is below the reference layout's count of its
// part; the files themselves are not looked at.
std::vector<ManifestEntry> ParseManifest(std::string_view text, const std::string& name,
                                         std::vector<std::string>& errors);

// One manifest line for an entry, without the line end.
std::string FormatManifestLine(const ManifestEntry& entry);

}  // namespace authoring
