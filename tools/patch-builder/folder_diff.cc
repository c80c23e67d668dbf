#include "tools/patch-builder/folder_diff.h"

#include <algorithm>
#include <string>
#include <vector>

#include "archive/editions.h"
#include "archive/motion_locator.h"
#include "tools/common/edition_text.h"
#include "tools/common/motion_region.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"

namespace {

// Problems listed one by one before the rest are only counted.
constexpr size_t kListedProblems = 20;

std::string EntryName(unsigned part, uint32_t index) {
  return GameFolder::PartFileName(part) + " entry " + std::to_string(index);
}

std::string Counts(GameFolder& folder) {
  uint32_t counts[kPartCount];
  for (unsigned part = 0; part < kPartCount; ++part) counts[part] = folder.Part(part).GetEntryCount();
  return CountsText(counts);
}

// Why the patcher could not reproduce a change of this entry, or nothing.
std::string Unreproducible(const EntryData& before, const EntryData& after) {
  if (!before) return "does not decode in the original folder";
  if (!after) return "does not decode in the modified folder";
  return {};
}

}  // namespace

EntryChange SmallestChange(const uint8_t* before, const uint8_t* after, uint64_t size) {
  const auto first = std::mismatch(before, before + size, after);
  if (first.first == before + size) return {};
  const std::optional<MotionRegion> region = MotionRegionIn(before, size);
  if (!region) return {EntryChange::kData};
  const uint64_t start = region->headerLength;
  const uint64_t end = start + kMotionRegionSize;
  const uint64_t firstDiff = static_cast<uint64_t>(first.first - before);
  // Equal before and behind the region: the header, hence the region's
  // place, is the same in both.
  if (firstDiff >= start && std::equal(before + end, before + size, after + end))
    return {EntryChange::kMotion, static_cast<uint32_t>(start)};
  return {EntryChange::kData};
}

std::optional<uint32_t> LayoutEdition(GameFolder& folder) {
  for (const uint32_t edition : {1u, 2u, 4u}) {
    const uint32_t* row = EditionEntryCounts(edition);
    bool same = true;
    for (unsigned part = 0; part < kPartCount; ++part)
      same = same && folder.Part(part).GetEntryCount() == row[part];
    if (same) return edition;
  }
  return std::nullopt;
}

FolderPayload PayloadFromFolders(GameFolder& original, GameFolder& modified, uint32_t edition,
                                 uint64_t imageLength) {
  FolderPayload result;
  result.payload.edition = edition;
  result.entriesCompared = RecordsFromFolders(
      original, modified, edition, imageLength,
      [&](authoring::PayloadRecord&& record) { result.payload.records.push_back(std::move(record)); });
  return result;
}

uint64_t RecordsFromFolders(GameFolder& original, GameFolder& modified, uint32_t edition,
                            uint64_t imageLength,
                            const std::function<void(authoring::PayloadRecord&&)>& found) {
  const std::string from = PathToUtf8(original.dir());
  const std::string to = PathToUtf8(modified.dir());
  for (unsigned part = 0; part < kPartCount; ++part) {
    const uint32_t a = original.Part(part).GetEntryCount();
    const uint32_t b = modified.Part(part).GetEntryCount();
    if (a != b)
      throw ToolError(GameFolder::PartFileName(part) + " has " + std::to_string(a) +
                      " entries in " + from + " and " + std::to_string(b) + " in " + to +
                      "; both folders must have the same layout");
  }
  const uint32_t* row = EditionEntryCounts(edition);
  bool sameLayout = true;
  for (unsigned part = 0; part < kPartCount; ++part)
    sameLayout = sameLayout && original.Part(part).GetEntryCount() == row[part];
  if (!sameLayout)
    throw ToolError("edition " + std::to_string(edition) + " selects the " +
                    EditionLayoutName(edition) + " (entry counts " + CountsText(row) + "), but " +
                    from + " has entry counts " + Counts(original) +
                    "; the patcher would refuse the installation the patch is made from");

  uint64_t entriesCompared = 0;
  std::vector<std::string> problems;
  uint64_t total = imageLength + kPayloadTrailerLength;
  for (unsigned part = 0; part < kPartCount; ++part) {
    CMIROFile_BIN_ZD3& before = original.Part(part);
    CMIROFile_BIN_ZD3& after = modified.Part(part);
    // Records count entries in the reference layout; the patcher adds this
    // back for the edition.
    const uint32_t shift = TranslateEntryIndex(edition, part, 0);
    for (uint32_t i = 0; i < before.GetEntryCount(); ++i) {
      ++entriesCompared;
      const EntryData oldData = before.ReadEntryData(i);
      const EntryData newData = after.ReadEntryData(i);
      std::string problem = Unreproducible(oldData, newData);
      // What a data record must match once the patcher has expanded the entry.
      const uint64_t length = oldData.size;
      // Another length takes a resize record, which moves the entry.
      const bool resize = problem.empty() && oldData.size != newData.size;
      EntryChange change;
      if (resize) {
        change = {EntryChange::kData};
        if (newData.size == 0)
          problem = "is empty in the modified folder; a record cannot make an entry empty";
        else if (before.GetEntryOffset(i) == 0)
          problem = "decoded length changed from " + std::to_string(oldData.size) + " to " +
                    std::to_string(newData.size) + " bytes, which moves an entry, and the "
                    "patcher never moves the first entry of a part";
      } else if (problem.empty()) {
        change = SmallestChange(oldData.bytes.get(), newData.bytes.get(), length);
        if (change.kind == EntryChange::kNone) continue;
        // The patcher never moves the first entry of a part, so it cannot
        // expand one stored compressed there.
        if (before.IsEntryCompressed(i) && before.GetEntryOffset(i) == 0)
          problem = "is stored compressed at the start of its part, where the patcher cannot "
                    "expand it";
        // Nor move one whose stored bytes another entry shares.
        else if (before.GetEntryOffset(i) == 0 && before.SharesStoredBytes(i))
          problem = "starts its part on stored bytes another entry shares, where the patcher "
                    "cannot move it to a copy of its own";
      }
      if (!problem.empty()) {
        problems.push_back(EntryName(part, i) + " " + problem);
        continue;
      }
      // Once something cannot be built, the data is no longer needed.
      if (!problems.empty()) continue;
      authoring::PayloadRecord record{part, i - shift, PATCH_TYPE_DATA, {}};
      record.resize = resize;
      const uint8_t* data = newData.bytes.get();
      const uint8_t* base = oldData.bytes.get();
      uint64_t size = length;
      if (change.kind == EntryChange::kMotion) {
        record.type = PATCH_TYPE_MOTION;
        data += change.regionStart;
        base += change.regionStart;
        size = kMotionRegionSize;
      }
      // What the record replaces, so that the patcher can tell its base.
      record.base = Sha256Of(base, size);
      if (resize) size = newData.size;
      total += size + sizeof(PatchRecord) + kBaseCheckEntryLength;
      if (total > kMaxPatchLength)
        throw ToolError("with " + EntryName(part, i) + " the patch executable would reach " +
                        std::to_string(total) + " bytes; it must stay below 4 GiB");
      record.data.assign(data, data + size);
      // A resize has no base of its own length to be the change from.
      if (!resize) record.baseData.assign(base, base + size);
      found(std::move(record));
    }
  }
  if (!problems.empty()) {
    std::string text = std::to_string(problems.size()) + " changed entr" +
                       (problems.size() == 1 ? "y" : "ies") +
                       " cannot be made into records; no patch written:";
    for (size_t k = 0; k < problems.size() && k < kListedProblems; ++k) text += "\n" + problems[k];
    if (problems.size() > kListedProblems)
      text += "\nand " + std::to_string(problems.size() - kListedProblems) + " more";
    throw ToolError(text);
  }
  return entriesCompared;
}
