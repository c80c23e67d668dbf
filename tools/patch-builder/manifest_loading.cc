/*
 * Turns a manifest into the records of a patch payload, in manifest order. A first pass checks
 * each line's target and measures its file, a second loads the files, and a third, run only when a
 * game folder is given, compares each record with that folder and attaches its base check. Errors
 * are gathered within a pass and thrown together at its end, so one run can report several bad
 * lines and no pass starts on the leftovers of a failed one. Warnings go to the caller's list and
 * stop nothing.
 */
#include "tools/patch-builder/manifest_loading.h"

#include <map>
#include <set>
#include <system_error>
#include <tuple>

#include "app/base_check.h"
#include "app/record_trace.h"
#include "archive/editions.h"
#include "archive/motion_locator.h"
#include "platform/text.h"
#include "tools/authoring/manifest.h"
#include "tools/common/input_file.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"

namespace fs = std::filesystem;

namespace {

// The line break goes in front of each message but the first, so the text has none at its end.
std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += (text.empty() ? "" : "\n") + l;
  return text;
}

// Where the entry lands in the edition's layout, or an error message.
std::string CheckEditionPlace(const authoring::ManifestEntry& e, uint32_t edition) {
  const uint32_t index = TranslateEntryIndex(edition, e.partNumber, e.entryIndex);
  const uint32_t count = EditionEntryCounts(edition)[e.partNumber];
  // Indexes count from 0: in a part of 100 entries, 99 is the last that passes and 100 is refused.
  if (index < count) return {};
  return "entry " + std::to_string(e.entryIndex) + " of part " + std::to_string(e.partNumber) +
         " lies in another part in the layout of edition " + std::to_string(edition) +
         ", where part " + std::to_string(e.partNumber) + " has " + std::to_string(count) +
         " entries";
}

// Whether the game folder's parts have the edition's layout, or why not.
std::string CheckFolderLayout(GameFolder& game, uint32_t edition) {
  const uint32_t* row = EditionEntryCounts(edition);
  for (unsigned part = 0; part < kPartCount; ++part) {
    const uint32_t count = game.Part(part).GetEntryCount();
    // Stops at the first part whose count differs. Without equal counts, a translated index could
    // point at another entry than the one meant.
    if (count != row[part])
      return PathToUtf8(game.dir()) + ": " + GameFolder::PartFileName(part) + " has " +
             std::to_string(count) + " entries where edition " + std::to_string(edition) + " has " +
             std::to_string(row[part]) +
             "; --against must name the game folder the "
             "patch is made for";
  }
  return {};
}

// The record's base check in the game folder, as the patcher will judge
// its target; an error message when the patcher would not apply it there.
// A data record whose file has another length than the entry becomes a
// resize record.
std::string BaseOf(GameFolder& game, uint32_t edition, authoring::PayloadRecord& r,
                   Sha256Digest& base, authoring::Bytes& baseData) {
  CMIROFile_BIN_ZD3& view = game.Part(r.partNumber);
  const uint32_t index = TranslateEntryIndex(edition, r.partNumber, r.entryIndex);
  const std::string entry = GameFolder::PartFileName(r.partNumber) + " entry " +
                            std::to_string(index) + " in " + PathToUtf8(game.dir());
  const uint32_t length = static_cast<uint32_t>(r.data.size());
  Sha256 hash;
  baseData.clear();
  // Collects the target's bytes while they are being hashed, so the entry need not be read a
  // second time for them.
  const auto keep = [&](const uint8_t* bytes, size_t n) {
    baseData.insert(baseData.end(), bytes, bytes + n);
  };
  if (HashTargetBytes(view, index, r.type, length, hash, keep)) {
    base = hash.Finish();
    // Matching bytes are not enough: offset 0 means the entry starts its part, and a compressed
    // one there is refused although its digest was found.
    if (view.IsEntryCompressed(index) && view.GetEntryOffset(index) == 0)
      return entry +
             " is stored compressed at the start of its part, where the patcher cannot "
             "expand it";
    return {};
  }
  // From here on the target could not be hashed. The causes are told apart in turn: no motion
  // region, an entry that does not decode, and last a length that differs.
  if (r.type == PATCH_TYPE_MOTION) return entry + " has no motion region";
  const EntryData bytes = view.ReadEntryData(index);
  if (!bytes) return entry + " does not decode";
  const std::string lengths = entry + " holds " + std::to_string(bytes.size) +
                              " bytes (decoded); the record's file has " + std::to_string(length);
  // Empty files are turned away while measuring; this test looks at the bytes that were really
  // loaded.
  if (length == 0) return lengths + "; a record cannot make an entry empty";
  if (view.GetEntryOffset(index) == 0)
    return lengths +
           ", which moves the entry, and the patcher never moves the first entry of "
           "a part";
  r.resize = true;
  // The failed attempt above may already have passed some bytes to the collector. A resize record
  // gets the digest of the whole decoded entry but no base bytes.
  baseData.clear();
  base = Sha256Of(bytes.bytes.get(), bytes.size);
  return {};
}

}  // namespace

authoring::Payload LoadManifestPayload(const fs::path& manifest, uint32_t edition,
                                       uint64_t imageLength, std::vector<std::string>& warnings,
                                       const fs::path& output, GameFolder* against) {
  const std::string name = PathToUtf8(manifest);
  const authoring::Bytes text = ReadInputFile(manifest, "manifest ");

  std::vector<std::string> errors;
  // Bad lines are added to the error list, and the entries that did parse are still checked below,
  // so both kinds of error appear in one message.
  const auto entries = authoring::ParseManifest(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), name, errors);
  if (entries.empty() && errors.empty()) throw ToolError(name + ": the manifest lists no records");

  // Files are measured before any is read, so that a patch too large is
  // refused without loading it. Records naming the same file share its run.
  const fs::path base = manifest.parent_path();
  // The limit applies to the finished patch, so the count starts with the executable image and the
  // trailer.
  uint64_t total = imageLength + kPayloadTrailerLength;
  std::set<fs::path> counted;
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, unsigned> targets;
  std::vector<const authoring::ManifestEntry*> good;
  for (const authoring::ManifestEntry& e : entries) {
    const std::string where = name + ":" + std::to_string(e.line) + ": ";
    const std::string fileName = PathToUtf8(e.file);
    if (const std::string problem = CheckEditionPlace(e, edition); !problem.empty()) {
      errors.push_back(where + problem);
      continue;
    }
    const fs::path file = base / e.file;
    std::error_code ec;
    // The error code form does not throw; a path that cannot be examined yields a type other than
    // regular and is reported with its line.
    const fs::file_type type = fs::status(file, ec).type();
    if (type != fs::file_type::regular) {
      errors.push_back(
          where + "cannot read " + fileName +
          (type == fs::file_type::not_found ? ": no such file" : ": not a regular file"));
      continue;
    }
    const uint64_t size = fs::file_size(file, ec);
    if (ec) {
      errors.push_back(where + "cannot read " + fileName + ": " + ec.message());
      continue;
    }
    // Compares the files themselves, not their spelling, so another path to the same file is
    // caught. An output that does not exist yet gives false.
    if (!output.empty() && fs::equivalent(file, output, ec)) {
      errors.push_back(where + "the output " + PathToUtf8(output) + " is this record's file " +
                       fileName + "; writing the patch would destroy it");
      continue;
    }
    if (size == 0) {
      errors.push_back(where + fileName + " is empty");
      continue;
    }
    if (e.type == PATCH_TYPE_MOTION && size != kMotionRegionSize) {
      errors.push_back(where + "motion data must be exactly " + std::to_string(kMotionRegionSize) +
                       " bytes; " + fileName + " has " + std::to_string(size));
      continue;
    }
    total += sizeof(PatchRecord);
    // The canonical path makes "a.bin" and "x/../a.bin" one key. Two records on one file of 1000
    // bytes add two table records but only 1000 bytes of data.
    if (counted.insert(fs::weakly_canonical(file, ec)).second) total += size;
    if (total > kMaxPatchLength) {
      errors.push_back(where + "with " + fileName + " the patch executable would reach " +
                       std::to_string(total) + " bytes; it must stay below 4 GiB");
      // The total only grows, so every further line would fail the same way.
      break;
    }
    const auto key = std::make_tuple(e.partNumber, e.entryIndex, e.type);
    if (const auto [it, fresh] = targets.emplace(key, e.line); !fresh) {
      warnings.push_back(where + "warning: line " + std::to_string(it->second) +
                         " patches the same target; this line's data is what remains");
      it->second = e.line;
    }
    // A repeated target is kept as well: it earns a warning, not a removal.
    good.push_back(&e);
  }
  if (!errors.empty()) throw ToolError(Join(errors));

  authoring::Payload payload;
  payload.edition = edition;
  for (const authoring::ManifestEntry* e : good) {
    authoring::Bytes data;
    try {
      data = ReadInputFile(base / e->file);
    } catch (const std::exception& failure) {
      errors.push_back(name + ":" + std::to_string(e->line) + ": " + failure.what());
      continue;
    }
    payload.records.push_back({e->partNumber, e->entryIndex, e->type, std::move(data), {}});
  }
  // Must stay ahead of the third pass. A file that failed to load left no record behind, and the
  // pairing by position below holds only when none is missing.
  if (!errors.empty()) throw ToolError(Join(errors));
  if (against == nullptr) {
    warnings.push_back(name +
                       ": warning: built without --against, so the records were checked "
                       "against no game folder and carry no base checks; a file of "
                       "another length than its entry ends \"" +
                       WideToUtf8(RecordOutcomeText(RecordOutcome::kLengthDiffers)) + "\"");
    return payload;
  }

  if (const std::string problem = CheckFolderLayout(*against, edition); !problem.empty())
    throw ToolError(problem);
  // Entries that more than one record patches.
  std::map<std::pair<uint32_t, uint32_t>, unsigned> perEntry;
  // The type is left out of this key on purpose: a data and a motion record on one entry count as
  // two.
  for (const authoring::ManifestEntry* e : good) ++perEntry[{e->partNumber, e->entryIndex}];
  for (size_t k = 0; k < good.size(); ++k) {
    const authoring::ManifestEntry& e = *good[k];
    const std::string where = name + ":" + std::to_string(e.line) + ": ";
    authoring::PayloadRecord& record = payload.records[k];
    Sha256Digest base;
    authoring::Bytes baseData;
    // Also run for entries with several records, so that their errors are still found and a needed
    // resize flag is set even though the base is dropped below.
    if (const std::string problem = BaseOf(*against, edition, record, base, baseData);
        !problem.empty()) {
      errors.push_back(where + problem);
      continue;
    }
    // The digest describes the entry as it stands in the folder. Once one record has been applied,
    // the next would find other bytes there, so none of the entry's records gets a base.
    if (perEntry[{e.partNumber, e.entryIndex}] > 1) {
      warnings.push_back(where +
                         "warning: another record patches the same entry; this record "
                         "carries no base check");
      continue;
    }
    record.base = base;
    record.baseData = std::move(baseData);
  }
  if (!errors.empty()) throw ToolError(Join(errors));
  return payload;
}
