#include "tools/patch-builder/folder_diff.h"

#include <algorithm>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/editions.h"
#include "archive/motion_locator.h"
#include "tools/authoring/work_pool.h"
#include "tools/common/edition_text.h"
#include "tools/common/motion_region.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"
#include "tools/patch-builder/long_entry_diff.h"

namespace {

// Problems listed one by one before the rest are only counted.
constexpr size_t kListedProblems = 20;

// Takes the index as counted in the folder itself, not the reference-layout index that a record
// carries.
std::string EntryName(unsigned part, uint32_t index) {
  return GameFolder::PartFileName(part) + " entry " + std::to_string(index);
}

std::string Counts(GameFolder& folder) {
  uint32_t counts[kPartCount];
  for (unsigned part = 0; part < kPartCount; ++part)
    counts[part] = folder.Part(part).GetEntryCount();
  return CountsText(counts);
}

// Why the patcher could not reproduce a change of this entry, or nothing.
std::string Unreproducible(const EntryData& before, const EntryData& after) {
  if (!before) return "does not decode in the original folder";
  if (!after) return "does not decode in the modified folder";
  return {};
}

// Entries compared in one job.
constexpr uint32_t kRunLength = 64;

// Threads that compare entries, whatever the build's thread count.
constexpr unsigned kMostCompareThreads = 8;

// Views of both folders for the jobs, one pair per job at a time, made as
// jobs need them: a view reads through a file position of its own.
class ViewPairs {
 public:
  ViewPairs(GameFolder& original, GameFolder& modified)
      : originalDir_(original.dir()), modifiedDir_(modified.dir()) {
    free_.push_back({&original, &modified});
  }
  using Pair = std::pair<GameFolder*, GameFolder*>;
  Pair Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) {
      owned_.push_back(std::make_unique<GameFolder>(originalDir_));
      owned_.push_back(std::make_unique<GameFolder>(modifiedDir_));
      return {owned_[owned_.size() - 2].get(), owned_.back().get()};
    }
    const Pair p = free_.back();
    free_.pop_back();
    return p;
  }
  void Give(Pair p) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(p);
  }

 private:
  std::filesystem::path originalDir_, modifiedDir_;
  std::mutex mutex_;
  std::vector<Pair> free_;
  std::vector<std::unique_ptr<GameFolder>> owned_;
};

Compared CompareEntry(CMIROFile_BIN_ZD3& before, CMIROFile_BIN_ZD3& after, unsigned part,
                      uint32_t i, uint32_t shift) {
  Compared result;
  result.index = i;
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
                std::to_string(newData.size) +
                " bytes, which moves an entry, and the "
                "patcher never moves the first entry of a part";
  } else if (problem.empty()) {
    change = SmallestChange(oldData.bytes.get(), newData.bytes.get(), length);
    if (change.kind == EntryChange::kNone) return result;
    // The patcher never moves the first entry of a part, so it cannot
    // expand one stored compressed there.
    if (before.IsEntryCompressed(i) && before.GetEntryOffset(i) == 0)
      problem =
          "is stored compressed at the start of its part, where the patcher cannot "
          "expand it";
    // Nor move one whose stored bytes another entry shares.
    else if (before.GetEntryOffset(i) == 0 && before.SharesStoredBytes(i))
      problem =
          "starts its part on stored bytes another entry shares, where the patcher "
          "cannot move it to a copy of its own";
  }
  if (!problem.empty()) {
    result.problem = EntryName(part, i) + " " + problem;
    return result;
  }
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
  // More than 4 GiB cannot be patched anyway; the caller says so.
  record.data.assign(data, data + size);
  // A resize has no base of its own length to be the change from.
  if (!resize) record.baseData.assign(base, base + size);
  result.record = std::move(record);
  return result;
}

std::vector<Compared> CompareRun(ViewPairs& views, unsigned part, uint32_t first, uint32_t end,
                                 uint32_t shift) {
  const ViewPairs::Pair pair = views.Take();
  std::vector<Compared> run;
  try {
    for (uint32_t i = first; i < end; ++i) {
      CMIROFile_BIN_ZD3& before = pair.first->Part(part);
      CMIROFile_BIN_ZD3& after = pair.second->Part(part);
      std::optional<Compared> inPieces;
      if (IsLongEntry(before, after, i))
        inPieces = CompareLongEntry(*pair.first, *pair.second, part, i, shift, EntryName(part, i));
      Compared c = inPieces ? std::move(*inPieces) : CompareEntry(before, after, part, i, shift);
      if (c.record || !c.problem.empty()) run.push_back(std::move(c));
    }
  } catch (...) {
    views.Give(pair);
    throw;
  }
  views.Give(pair);
  return run;
}

}  // namespace

EntryChange SmallestChange(const uint8_t* before, const uint8_t* after, uint64_t size) {
  const auto first = std::mismatch(before, before + size, after);
  // Reaching the end means no byte differs; two empty entries end here as well.
  if (first.first == before + size) return {};
  const std::optional<MotionRegion> region = MotionRegionIn(before, size);
  if (!region) return {EntryChange::kData};
  const uint64_t start = region->headerLength;
  const uint64_t end = start + kMotionRegionSize;
  // One position is enough to judge the header, since everything before the first difference is
  // equal. With a region starting at 100 and 33792 bytes long, a first difference at 5000 and
  // equal bytes from 33892 on give a motion record with regionStart 100; a first difference at 40
  // gives a data record.
  const uint64_t firstDiff = static_cast<uint64_t>(first.first - before);
  // Equal before and behind the region: the header, hence the region's
  // place, is the same in both.
  if (firstDiff >= start && std::equal(before + end, before + size, after + end))
    return {EntryChange::kMotion, static_cast<uint32_t>(start)};
  return {EntryChange::kData};
}

std::optional<uint32_t> LayoutEdition(GameFolder& folder) {
  // Tried in this order, and the first edition whose counts match in every part is returned.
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
  result.entriesCompared = RecordsFromFolders(original, modified, edition, imageLength,
                                              [&](authoring::PayloadRecord&& record) {
                                                result.payload.records.push_back(std::move(record));
                                              });
  return result;
}

uint64_t RecordsFromFolders(GameFolder& original, GameFolder& modified, uint32_t edition,
                            uint64_t imageLength,
                            const std::function<void(authoring::PayloadRecord&&)>& found,
                            unsigned threads) {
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

  // Entries are compared a run at a time on the pool, each run on a pair
  // of views of its own, and handed on in order: the records are the same
  // for any number of threads.
  // Each thread compares on views of its own (the index of both folders):
  // beyond a few threads the reads are the bound, and the views only
  // cost memory.
  threads = std::min(threads, kMostCompareThreads);
  std::unique_ptr<authoring::WorkPool> pool;
  if (threads > 1) pool = std::make_unique<authoring::WorkPool>(threads);
  // Counted before any job can use the views.
  uint32_t counts[kPartCount];
  for (unsigned part = 0; part < kPartCount; ++part)
    counts[part] = original.Part(part).GetEntryCount();
  ViewPairs views(original, modified);
  uint64_t entriesCompared = 0;
  std::vector<std::string> problems;
  uint64_t total = imageLength + kPayloadTrailerLength;
  std::deque<std::future<std::vector<Compared>>> flight;
  const auto take = [&](std::vector<Compared> run) {
    for (Compared& c : run) {
      if (!c.problem.empty()) {
        problems.push_back(std::move(c.problem));
        continue;
      }
      // Once something cannot be built, the data is no longer needed.
      if (!c.record || !problems.empty()) continue;
      total += c.record->Length() + sizeof(PatchRecord) + kBaseCheckEntryLength;
      if (total > kMaxPatchLength)
        throw ToolError("with " + EntryName(c.record->partNumber, c.index) +
                        " the patch executable would reach " + std::to_string(total) +
                        " bytes; it must stay below 4 GiB");
      found(std::move(*c.record));
    }
  };
  for (unsigned part = 0; part < kPartCount; ++part) {
    const uint32_t count = counts[part];
    // Records count entries in the reference layout; the patcher adds this
    // back for the edition.
    const uint32_t shift = TranslateEntryIndex(edition, part, 0);
    for (uint32_t first = 0; first < count; first += kRunLength) {
      const uint32_t end = std::min(count, first + kRunLength);
      entriesCompared += end - first;
      const auto job = [&views, part, first, end, shift] {
        return CompareRun(views, part, first, end, shift);
      };
      if (!pool) {
        take(job());
        continue;
      }
      flight.push_back(pool->Run<std::vector<Compared>>(job));
      while (flight.size() > 2 * size_t{threads}) {
        take(flight.front().get());
        flight.pop_front();
      }
    }
  }
  while (!flight.empty()) {
    take(flight.front().get());
    flight.pop_front();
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
