// patch-builder check: what a patch would do in a game folder. It is the
// patcher's own run, on files whose writes are kept in memory: its lines,
// and then what they mean.
#include <filesystem>
#include <iostream>
#include <sstream>

#include "app/dry_run.h"
#include "archive/editions.h"
#include "platform/text.h"
#include "tools/common/arguments.h"
#include "tools/common/edition_text.h"
#include "tools/common/json_writer.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"
#include "tools/patch-builder/commands.h"
#include "tools/patch-builder/patch_file.h"

namespace fs = std::filesystem;

namespace {

// Runs in `dir` as the patcher runs in its folder, and comes back.
class InFolder {
 public:
  // The old folder is read before the change. When the change fails the constructor throws, the
  // destructor does not run, and the process is still where it was.
  explicit InFolder(const fs::path& dir) : previous_(fs::current_path()) {
    std::error_code error;
    fs::current_path(dir, error);
    if (error) throw ToolError("cannot enter " + PathToUtf8(dir) + ": " + error.message());
  }
  // Runs also while an exception from the run unwinds, where a second throw would end the process,
  // so a failure to go back is swallowed.
  ~InFolder() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
  }

 private:
  fs::path previous_;
};

const char* EntryStateKey(EntryState state) {
  switch (state) {
    case EntryState::kBadType:
      return "not_examined";
    case EntryState::kOutOfRange:
      return "out_of_range";
    case EntryState::kUncompressed:
      return "uncompressed";
    case EntryState::kExpanded:
      return "expanded";
    case EntryState::kExpandedEarlier:
      return "expanded_earlier";
    case EntryState::kNotExpanded:
      return "not_expanded";
    case EntryState::kMoved:
      return "moved";
    case EntryState::kMovedEarlier:
      return "moved_earlier";
    case EntryState::kNotMoved:
      return "not_moved";
    case EntryState::kResized:
      return "resized";
    case EntryState::kNotResized:
      return "not_resized";
  }
  return "not_examined";
}

// One record as the text explanation tells it; a number that the record
// never got to is null.
void RecordJson(JsonWriter& json, const RecordTrace& t) {
  const PatchRecord& r = t.record;
  const EntryState state = t.entry;
  // Three nested gates decide which numbers are known: typed, then inRange within it, then
  // writable within that. A kNotMoved entry, for example, passes the first two, so its stored
  // offset and size are written while its entry offset and size are null.
  const bool typed = state != EntryState::kBadType;
  const bool inRange = typed && state != EntryState::kOutOfRange;
  const bool writable = inRange && state != EntryState::kNotExpanded &&
                        state != EntryState::kNotMoved && state != EntryState::kNotResized;
  const bool motion = r.type == PATCH_TYPE_MOTION;
  // The caller works the value out even when `known` is false, so a difference of fields that the
  // record never got to is computed and then dropped for null.
  auto number = [&](const char* key, bool known, uint64_t value) {
    json.Key(key);
    known ? json.Number(value) : json.Null();
  };
  json.BeginObject().Key("number").Number(t.number);
  json.Key("part").Number(r.partNumber).Key("entry_index").Number(r.entryIndex);
  json.Key("type").String(RecordTypeKey(r.type)).Key("type_number").Number(r.type);
  json.Key("data_length").Number(r.dataLength);
  // As the run names it: the part, then the translated index as a signed number.
  json.Key("target").String(WideToUtf8(kPartNames[r.partNumber]) + "-" +
                            std::to_string(static_cast<int32_t>(t.index)));
  // Negative as a signed number means null here: index 4294967295 reads as -1, so the target above
  // ends in "--1" and this key has no number.
  number("translated_index", static_cast<int32_t>(t.index) >= 0, t.index);
  number("entry_count", typed, t.entryCount);
  json.Key("entry").String(EntryStateKey(state));
  number("stored_offset", inRange, t.storedOffset);
  number("stored_size", inRange, t.storedSize);
  number("entry_offset", writable, t.entryOffset);
  number("entry_size", writable, t.entrySize);
  const bool motionKnown = motion && writable;
  json.Key("motion_region_found");
  motionKnown ? json.Bool(t.targetFound) : json.Null();
  const bool region = motionKnown && t.targetFound;
  // Both offsets count from the same start, so the header is what lies between them: an entry at
  // 1000 with its region at 1054 has a header of 54 bytes.
  number("motion_header_size", region, t.targetOffset - t.entryOffset);
  number("motion_region_offset", region, t.targetOffset);
  number("target_size", t.sizeChecked, t.targetSize);
  json.Key("sizes_equal");
  t.sizeChecked ? json.Bool(t.targetSize == r.dataLength) : json.Null();
  // The part's end matters only for data that has the target's size. With equal sizes, a record
  // left unapplied is reported as one that runs past its part.
  const bool placed = t.sizeChecked && t.targetSize == r.dataLength;
  number("part_length", placed, t.partLength);
  json.Key("runs_past_part");
  placed ? json.Bool(!t.applied) : json.Null();
  json.Key("applied").Bool(t.applied).Key("outcome").String(WideToUtf8(DryRunOutcomeText(t)));
  json.EndObject();
}

void PrintJson(const std::string& name, const PatchFile& patch, const DryRunResult& result) {
  const std::vector<std::wstring> lines = DryRunLines(result);
  // back() on an empty vector is undefined, so a run without lines gives an empty last_line.
  const std::wstring last = lines.empty() ? std::wstring() : lines.back();
  std::ostringstream document;
  JsonWriter json(document);
  json.BeginObject().Key("patch").BeginObject().Key("file").String(name);
  json.Key("edition").Number(patch.header.edition);
  json.Key("layout").String(EditionLayoutName(patch.header.edition));
  json.Key("record_count").Number(patch.header.recordCount).Key("metadata");
  MetadataJson(json, result.metadata);
  json.EndObject().Key("lines").BeginArray();
  for (const std::wstring& line : lines) json.String(WideToUtf8(line));
  json.EndArray().Key("records").BeginArray();
  uint64_t applied = 0;
  for (const RecordTrace& t : result.records) {
    RecordJson(json, t);
    if (t.applied) ++applied;
  }
  json.EndArray().Key("records_with_data").Number(result.records.size());
  json.Key("records_applied").Number(applied);
  json.Key("last_line").String(WideToUtf8(last));
  // This follows from the run's outcome alone. CheckCommand's own status also asks whether the
  // space fits, so the two can disagree.
  json.Key("exit_status").Number(static_cast<uint64_t>(ExitStatusOf(result.outcome)));
  json.Key("patch_data_damaged").Bool(result.stop.kind == StopKind::kPayloadDamaged);
  json.Key("peak_memory_bytes").Number(result.peakOverlayBytes);
  json.EndObject().Finish();
  std::cout << document.str();
}

}  // namespace

int CheckCommand(const Args& args) {
  const ParsedArguments parsed = ParseArguments(args, {{"--json", false}});
  ExpectPositional(parsed, 2, "PATCH GAMEDIR");
  const bool asJson = parsed.Has("--json");
  // Made absolute before InFolder changes the current folder; a relative path such as mod.exe
  // would afterwards be looked up in the game folder.
  const fs::path patchPath = fs::absolute(PathFromUtf8(parsed.positional[0]));
  const fs::path gameDir = PathFromUtf8(parsed.positional[1]);
  PatchFile patch;
  ReadPatchFile(patchPath, patch);
  const uint32_t edition = patch.header.edition;
  // With --json the heading is left out, so that standard output holds one document only.
  // Otherwise it is flushed, to show before the run starts.
  if (!asJson) {
    std::cout << parsed.positional[0] << ": edition " << edition << " ("
              << EditionLayoutName(edition) << "), " << patch.header.recordCount
              << (patch.header.recordCount == 1 ? " record\n" : " records\n") << std::flush;
  }
  patch.file.Close();

  DryRunResult result;
  {
    // The scope brings the process back before anything is reported, also when DryRunPatch throws;
    // the result is declared outside to outlive it.
    InFolder in(gameDir);
    result = DryRunPatch(PathToWide(patchPath));
  }
  if (asJson) {
    PrintJson(parsed.positional[0], patch, result);
  } else {
    std::cout << WideToUtf8(DryRunReport(result));
  }
  // A run that succeeds still counts as a problem when its space does not fit.
  return result.outcome == RunOutcome::kSucceeded && result.space.Fits() ? kExitOk
                                                                         : kExitProblemsFound;
}
