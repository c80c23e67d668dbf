// patch-builder list: the header and records of a patch executable.
#include <cinttypes>
#include <cstdio>
#include <iostream>

#include "app/payload_loader.h"
#include "app/record_check.h"
#include "tools/common/arguments.h"
#include "tools/common/edition_text.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"
#include "tools/patch-builder/commands.h"
#include "tools/patch-builder/patch_file.h"

int ListCommand(const Args& args) {
  const ParsedArguments parsed = ParseArguments(args, {});
  ExpectPositional(parsed, 1, "PATCH");
  PatchFile patch;
  ReadPatchFile(PathFromUtf8(parsed.positional[0]), patch);
  const PatchHeader& h = patch.header;

  std::cout << PathToUtf8(PathFromUtf8(parsed.positional[0])) << ": " << patch.length
            << " bytes, payload behind an executable image of " << patch.ImageLength()
            << " bytes\n"
            << "Version " << h.version << ", edition " << h.edition << " ("
            << EditionLayoutName(h.edition) << "), " << h.recordCount << " records, table at "
            << h.tableOffset << "\n";
  PayloadCheck check;
  try {
    // Records outside the file are refused before any check is read.
    if (patch.recordsValid) check = CheckPayload(patch.file, patch.records.get(), h.recordCount);
  } catch (const CFileException&) {
    throw ToolError("cannot read " + PathToUtf8(PathFromUtf8(parsed.positional[0])));
  }
  if (!check.metadata.empty()) {
    const PatchMetadata& m = check.metadata;
    if (!m.title.empty()) std::cout << "Title: " << m.title << "\n";
    if (!m.version.empty()) std::cout << "Patch version: " << m.version << "\n";
    if (!m.author.empty()) std::cout << "Author: " << m.author << "\n";
  }
  if (patch.recordsValid && !check.checked) {
    std::cout << "Checks: none (the patcher applies the records without testing them)\n";
  } else if (patch.recordsValid && check.intact) {
    std::cout << "Checks: every record matches its check\n";
  } else if (patch.recordsValid) {
    std::cout << "Checks: record " << check.badRecord
              << " is damaged: the patcher would print \"Invalid patch data\" and apply nothing.\n";
  }
  if (h.recordCount == 0) return check.intact ? kExitOk : kExitProblemsFound;

  std::cout << "RECORD  PART   ENTRY  TYPE         OFFSET     LENGTH\n";
  for (uint32_t i = 0; i < h.recordCount; ++i) {
    const PatchRecord& r = patch.records[i];
    char line[160];
    std::snprintf(line, sizeof line, "%6" PRIu32 "  %4" PRIu32 "  %6" PRIu32 "  %-8s %10" PRIu32
                  " %10" PRIu32 "%s\n",
                  i, r.partNumber, r.entryIndex, RecordTypeName(r.type).c_str(), r.dataOffset,
                  r.dataLength,
                  r.dataLength != 0                          ? ""
                  : TagOf(r) == RecordTag::kMetadata ? "  (patch metadata)"
                                                      : "  (passed over: no data)");
    std::cout << line;
  }
  if (!patch.recordsValid) {
    std::cout << "A record names a part above 3 or data outside the file: the patcher would "
                 "print \"Invalid patch data\" and apply nothing.\n";
    return kExitProblemsFound;
  }
  return check.intact ? kExitOk : kExitProblemsFound;
}
