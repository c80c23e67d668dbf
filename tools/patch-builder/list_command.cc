// patch-builder list: the header and records of a patch executable.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include "app/stop_reason.h"
#include "payload/payload_loader.h"
#include "payload/record_check.h"
#include "platform/safe_text.h"
#include "tools/common/arguments.h"
#include "tools/common/edition_text.h"
#include "tools/common/json_writer.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"
#include "tools/patch-builder/commands.h"
#include "tools/patch-builder/patch_file.h"

namespace {

// What the records' checks say: "checked" (every one holds), "unchecked"
// (no record carries one), "damaged", or null when the records were not
// tested because one lies outside the file.
void ChecksJson(JsonWriter& json, const PatchFile& patch, const PayloadCheck& check) {
  json.Key("checks");
  // Asked first: ListCommand skips CheckPayload when the records are not valid, so `check` then
  // holds only its defaults and says nothing about the patch.
  if (!patch.recordsValid) {
    json.Null();
  } else {
    json.String(!check.checked ? "unchecked" : check.intact ? "checked" : "damaged");
  }
  json.Key("damaged_record");
  // A number only when the damage is in one record; damage found elsewhere leaves null here,
  // though "checks" can still say "damaged".
  patch.recordsValid&& check.damage == PayloadCheck::Damage::kRecord ? json.Number(check.badRecord)
                                                                     : json.Null();
  json.Key("records_valid").Bool(patch.recordsValid);
}

void RecordJson(JsonWriter& json, uint32_t number, const PatchRecord& r) {
  json.BeginObject().Key("number").Number(number);
  json.Key("part").Number(r.partNumber).Key("entry_index").Number(r.entryIndex);
  json.Key("type").String(RecordTypeKey(r.type)).Key("type_number").Number(r.type);
  json.Key("data_offset").Number(r.dataOffset).Key("data_length").Number(r.dataLength);
  // The tag alone is not enough: only a record without data counts as metadata. TagOf gives one
  // tag, so at most one of metadata, compressed and delta is true.
  json.Key("metadata").Bool(r.dataLength == 0 && TagOf(r) == RecordTag::kMetadata);
  // The bytes the data takes in the file: fewer than data_length when compressed.
  json.Key("compressed").Bool(TagOf(r) == RecordTag::kCompressed);
  json.Key("delta").Bool(TagOf(r) == RecordTag::kDelta);
  json.Key("stored_length").Number(StoredDataLength(r));
  // The data replaces the whole entry whatever the entry's length.
  json.Key("resize").Bool(ResizesEntry(r));
  json.EndObject();
}

// Built in memory and printed in one go, so an exception on the way leaves no half document on
// standard output.
void PrintJson(const PatchFile& patch, const std::string& name, const PayloadCheck& check) {
  const PatchHeader& h = patch.header;
  std::ostringstream document;
  JsonWriter json(document);
  json.BeginObject().Key("file").String(name);
  json.Key("file_length").Number(patch.length).Key("image_length").Number(patch.ImageLength());
  json.Key("version").Number(h.version).Key("edition").Number(h.edition);
  json.Key("layout").String(EditionLayoutName(h.edition));
  json.Key("record_count").Number(h.recordCount).Key("table_offset").Number(h.tableOffset);
  json.Key("metadata");
  MetadataJson(json, check.metadata);
  ChecksJson(json, patch, check);
  json.Key("records").BeginArray();
  // Records are listed even when recordsValid is false, so that a reader can look for the one at
  // fault. `patch.records` must hold recordCount of them.
  for (uint32_t i = 0; i < h.recordCount; ++i) RecordJson(json, i, patch.records[i]);
  json.EndArray().EndObject().Finish();
  std::cout << document.str();
}

}  // namespace

int ListCommand(const Args& args) {
  const ParsedArguments parsed = ParseArguments(args, {{"--json", false}});
  ExpectPositional(parsed, 1, "PATCH");
  const std::string name = PathToUtf8(PathFromUtf8(parsed.positional[0]));
  PatchFile patch;
  ReadPatchFile(PathFromUtf8(parsed.positional[0]), patch);
  const PatchHeader& h = patch.header;

  PayloadCheck check;
  // A failed read while the checks are tested becomes a ToolError that names the file.
  try {
    // Records outside the file are refused before any check is read.
    if (patch.recordsValid) check = CheckPayload(patch.file, h, patch.records.get(), std::nullopt);
  } catch (const CFileException&) {
    throw ToolError("cannot read " + name);
  }
  // Two ways to be refused: a check that does not hold, or records that are not valid. The count
  // matters because a patch with no records has none that could lie outside the file.
  const bool refused = !check.intact || (!patch.recordsValid && h.recordCount > 0);
  const int status = refused ? kExitProblemsFound : kExitOk;
  if (parsed.Has("--json")) {
    PrintJson(patch, name, check);
    return status;
  }

  std::cout << SafeUtf8(name) << ": " << patch.length;
  if (patch.ImageLength() == 0)
    std::cout << " bytes, a patch file (the payload alone)\n";
  else
    std::cout << " bytes, payload behind an executable image of " << patch.ImageLength()
              << " bytes\n";
  std::cout << "Version " << h.version << ", edition " << h.edition << " ("
            << EditionLayoutName(h.edition) << "), " << h.recordCount
            << (h.recordCount == 1 ? " record" : " records") << ", table at " << h.tableOffset
            << "\n";
  if (!check.metadata.empty()) {
    const PatchMetadata& m = check.metadata;
    if (!m.title.empty()) std::cout << "Title: " << m.title << "\n";
    if (!m.version.empty()) std::cout << "Patch version: " << m.version << "\n";
    if (!m.author.empty()) std::cout << "Author: " << m.author << "\n";
  }
  // When recordsValid is false none of these three branches is taken; that patch gets its message
  // below the table.
  if (patch.recordsValid && !check.checked) {
    std::cout << "Checks: none (the patcher applies the records without testing them)\n";
  } else if (patch.recordsValid && check.intact) {
    std::cout << "Checks: every record matches its check\n";
    if (!check.baseChecks.empty())
      std::cout << "Base checks: " << check.baseChecks.size()
                << (check.baseChecks.size() == 1 ? " record knows the data it replaces\n"
                                                 : " records know the data they replace\n");
  } else if (patch.recordsValid) {
    std::cout << "Checks: "
              << (check.damage == PayloadCheck::Damage::kRecord
                      ? "record " + std::to_string(check.badRecord) + " is damaged"
                      : PayloadDamageText(check))
              << ": the patcher would print " << QuotedStopLine(StopKind::kPayloadDamaged)
              << " and apply nothing.\n";
  }
  // Without records there is no table to print. The status equals the one worked out above, since
  // its second condition needs a record.
  if (h.recordCount == 0) return check.intact ? kExitOk : kExitProblemsFound;

  std::cout << "RECORD  PART   ENTRY  TYPE         OFFSET     LENGTH\n";
  for (uint32_t i = 0; i < h.recordCount; ++i) {
    const PatchRecord& r = patch.records[i];
    char line[200];
    const bool delta = TagOf(r) == RecordTag::kDelta;
    // Built for each record, printed only for those stored compressed or as a delta. LENGTH shows
    // dataLength, this the bytes in the file: a record of 5000 bytes kept in 1200 reads 5000 and
    // "(stored compressed: 1200 bytes)".
    const std::string stored =
        std::string(delta ? "  (stored as a delta: " : "  (stored compressed: ") +
        std::to_string(StoredDataLength(r)) + " bytes)";
    // The note depends on dataLength first: with data, only the compressed and delta tags add one;
    // without, the tag tells what the record is, and any other tag reads as passed over. Both
    // kinds of delta group share one RecordTag, so the first four reserved bytes tell them apart.
    // The field widths match the heading's columns, so change both together. A resize record shows
    // "resize" in place of its type name.
    std::snprintf(
        line, sizeof line,
        "%6" PRIu32 "  %4" PRIu32 "  %6" PRIu32 "  %-8s %10" PRIu32 " %10" PRIu32 "%s\n", i,
        r.partNumber, r.entryIndex, ResizesEntry(r) ? "resize" : RecordTypeName(r.type).c_str(),
        r.dataOffset, r.dataLength,
        r.dataLength != 0 ? (TagOf(r) == RecordTag::kCompressed || delta ? stored.c_str() : "")
        : TagOf(r) == RecordTag::kMetadata   ? "  (patch metadata)"
        : TagOf(r) == RecordTag::kBaseChecks ? "  (base checks)"
        : TagOf(r) == RecordTag::kDeltaGroup
            ? (std::memcmp(r.reserved, kDeltaPrefixGroupTag, 4) == 0
                   ? "  (a group of delta records, decoded against their bases)"
                   : "  (a group of delta records)")
            : "  (passed over: no data)");
    std::cout << line;
  }
  // This comes after the table, where the reader can look for the record meant, and it counts as a
  // problem whatever `check` says.
  if (!patch.recordsValid) {
    std::cout << "A record names a part above 3 or data outside the file: the patcher would "
                 "print "
              << QuotedStopLine(StopKind::kPayloadDamaged) << " and apply nothing.\n";
    return kExitProblemsFound;
  }
  // The records are valid here, so intact alone decides, which gives the same status as with
  // --json.
  return check.intact ? kExitOk : kExitProblemsFound;
}
