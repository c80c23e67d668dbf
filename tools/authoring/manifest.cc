#include "tools/authoring/manifest.h"

#include "archive/editions.h"
#include "payload/patch_format.h"
#include "platform/text.h"

namespace authoring {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Splits a line into fields at white space, up to a '#' that starts a
// field. A field that begins with a double quote runs to the closing quote
// and may hold white space and '#'; inside it \" is a quote and \\ a
// backslash, any other backslash stands for itself (as in a shell's double
// quotes, so that Windows paths need no doubling). Returns false with
// `error` set when a quote is not closed or a field goes on behind it.
bool SplitFields(std::string_view line, std::vector<std::string>& fields, std::string& error) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size() || line[i] == '#') break;
    const size_t start = i;
    if (line[i] != '"') {
      while (i < line.size() && !IsBlank(line[i])) ++i;
      fields.emplace_back(line.substr(start, i - start));
      continue;
    }
    std::string field;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\'))
        ++i;
      field += line[i];
    }
    if (i >= line.size()) {
      error = "the quote in column " + std::to_string(start + 1) + " is never closed";
      return false;
    }
    ++i;
    if (i < line.size() && !IsBlank(line[i])) {
      error = "column " + std::to_string(i + 1) +
              ": a quoted field must end at its closing quote (write \\\" for a quote inside it)";
      return false;
    }
    fields.push_back(std::move(field));
  }
  return true;
}

std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted.append(text);
  quoted += '"';
  return quoted;
}

}  // namespace

std::vector<ManifestEntry> ParseManifest(std::string_view text, const std::string& name,
                                         std::vector<std::string>& errors) {
  std::vector<ManifestEntry> entries;
  // Editors that save "UTF-8 with signature" put a byte-order mark first.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  unsigned lineNumber = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;

    const std::string where = name + ":" + std::to_string(lineNumber) + ": ";
    // A file name would end at the NUL; the file is not text anyway.
    if (line.find('\0') != std::string_view::npos) {
      errors.push_back(where + "contains a NUL byte; a manifest is plain text");
      continue;
    }
    std::vector<std::string> fields;
    if (std::string problem; !SplitFields(line, fields, problem)) {
      errors.push_back(where + problem);
      continue;
    }
    if (fields.empty()) continue;
    if (fields.size() != 4) {
      errors.push_back(where + "expected PART ENTRY TYPE FILE, found " +
                       std::to_string(fields.size()) + " field" + (fields.size() == 1 ? "" : "s"));
      continue;
    }
    ManifestEntry e;
    e.line = lineNumber;
    if (!ParseUint32(fields[0], e.partNumber) || e.partNumber >= kPartCount) {
      errors.push_back(where + "part " + Quoted(fields[0]) + " is not 0, 1, 2 or 3");
      continue;
    }
    const uint32_t count = kPartEntryCounts[0][e.partNumber];
    if (!ParseUint32(fields[1], e.entryIndex)) {
      errors.push_back(where + "entry " + Quoted(fields[1]) + " is not a number");
      continue;
    }
    if (e.entryIndex >= count) {
      errors.push_back(where + "entry " + std::to_string(e.entryIndex) + " is beyond part " +
                       std::to_string(e.partNumber) + ", which has " + std::to_string(count) +
                       " entries in the reference layout (0 to " + std::to_string(count - 1) + ")");
      continue;
    }
    if (fields[2] == "data") {
      e.type = PATCH_TYPE_DATA;
    } else if (fields[2] == "motion") {
      e.type = PATCH_TYPE_MOTION;
    } else {
      errors.push_back(where + "type " + Quoted(fields[2]) + " is neither data nor motion");
      continue;
    }
    const std::string& file = fields[3];
    if (file.empty()) {
      errors.push_back(where + "the file name is empty");
      continue;
    }
    e.file = std::filesystem::path(std::u8string(file.begin(), file.end()));
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string FormatManifestLine(const ManifestEntry& entry) {
  const std::u8string file = entry.file.generic_u8string();
  std::string name(file.begin(), file.end());
  // Quoted when it would not read back as one field as it stands.
  if (name.empty() || name[0] == '"' || name[0] == '#' ||
      name.find_first_of(" \t\r") != std::string::npos) {
    std::string quoted = "\"";
    for (char c : name) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    name = quoted + "\"";
  }
  return std::to_string(entry.partNumber) + " " + std::to_string(entry.entryIndex) + " " +
         (entry.type == PATCH_TYPE_MOTION ? "motion" : "data") + " " + name;
}

}  // namespace authoring
