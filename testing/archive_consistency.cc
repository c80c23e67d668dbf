#include "testing/archive_consistency.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "archive/extent.h"
#include "archive/index_entry.h"
#include "testing/index_file.h"
#include "testing/transcript.h"
#include "tools/authoring/bytes.h"

namespace reliability {

namespace {

using Status = RecordStatus;

}  // namespace

// An empty outcome or an error means the run stopped while the record was
// under way.
std::vector<Status> RecordStatuses(const std::string& output, size_t count) {
  std::vector<Status> statuses(count, Status::kNotReached);
  const std::vector<testing_support::RecordLine> lines =
      testing_support::RecordLines(output, count);
  for (size_t k = 0; k < lines.size(); ++k) {
    const std::string& outcome = lines[k].outcome;
    if (!lines[k].begun || outcome.empty() || outcome.rfind("\tError: ", 0) == 0)
      statuses[k] = Status::kInProgress;
    else if (outcome == "Done")
      statuses[k] = Status::kDone;
    else
      statuses[k] = Status::kRefused;
  }
  // A record's line goes out whole once its outcome is known: a run cut
  // short shows the records before the one it was writing, so the record
  // after the last line may be in progress.
  const bool ended = output.find("Success!\n") != std::string::npos ||
                     output.find("Failed: ") != std::string::npos;
  if (!ended && lines.size() < count && statuses[lines.size()] == Status::kNotReached)
    statuses[lines.size()] = Status::kInProgress;
  return statuses;
}

namespace {

// First record of each part's run.
std::vector<size_t> PartStarts(const std::vector<IndexEntry>& records) {
  std::vector<size_t> starts;
  // An offset of 0 opens a new part: offsets 0, 512, 0, 256 give the starts 0 and 2.
  for (size_t i = 0; i < records.size(); ++i)
    if (records[i].offset == 0) starts.push_back(i);
  return starts;
}

// Finds the last start at or before `record`: with starts 0, 5, 9, record 6 is in part 1. An empty
// list gives part 0.
unsigned PartOf(const std::vector<size_t>& starts, size_t record) {
  unsigned p = 0;
  while (p + 1 < starts.size() && starts[p + 1] <= record) ++p;
  return p;
}

bool SameRecord(const IndexEntry& a, const IndexEntry& b) {
  // Compares the raw bytes, so a change in any field counts.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

uint64_t CountDiffering(const uint8_t* a, const uint8_t* b, size_t n) {
  uint64_t d = 0;
  for (size_t i = 0; i < n; ++i) d += a[i] != b[i];
  return d;
}

}  // namespace

// One problem to a line, then the totals, which are printed even when there are no problems.
std::string ConsistencyReport::Describe() const {
  std::string text;
  for (const auto& p : problems) text += p + "\n";
  text += "wrongly written bytes: " + std::to_string(wronglyWrittenBytes) +
          ", torn entries: " + std::to_string(tornEntries);
  return text;
}

ConsistencyReport CheckStructure(const ArchiveFiles& before, const ArchiveFiles& after) {
  ConsistencyReport report;
  auto problem = [&](std::string what) { report.problems.push_back(std::move(what)); };
  const auto oldIndex = testing_support::DecodeIndex(before[4]);
  const auto newIndex = testing_support::DecodeIndex(after[4]);
  if (after[4].size() != before[4].size()) {
    problem("index length changed");
    return report;
  }
  const auto oldStarts = PartStarts(oldIndex);
  if (PartStarts(newIndex) != oldStarts) {
    problem("index part starts moved: the index no longer loads as before");
    return report;
  }
  for (unsigned p = 0; p < 4; ++p)
    if (after[p].size() < before[p].size()) problem("part " + std::to_string(p) + " shrank");
  for (size_t r = oldStarts.empty() ? 0 : oldStarts[0]; r < newIndex.size(); ++r) {
    const unsigned p = PartOf(oldStarts, r);
    if (p >= 4) break;
    const IndexEntry& o = oldIndex[r];
    const IndexEntry& n = newIndex[r];
    const bool wasInside = LiesWithin(o.offset, o.storedSize, before[p].size());
    if (wasInside && !LiesWithin(n.offset, n.storedSize, after[p].size()))
      problem("index record " + std::to_string(r) + " lies past the end of its part");
    if (o.compression != 0 && wasInside &&
        std::memcmp(before[p].data() + o.offset, after[p].data() + o.offset, o.storedSize) != 0)
      problem("compressed original of index record " + std::to_string(r) + " overwritten");
    if (SameRecord(o, n)) continue;
    // A copy behind the part's old end, stored uncompressed: the decoded
    // bytes, the stored bytes moved, or a resize record's data (whose
    // length only the payload tells).
    const bool validExpansion = n.compression == 0 && n.size == n.storedSize && n.size > 0 &&
                                n.offset % 256 == 0 && n.offset >= before[p].size();
    if (!validExpansion) {
      problem("index record " + std::to_string(r) + " rewritten with wrong values");
      report.wronglyWrittenBytes += CountDiffering(reinterpret_cast<const uint8_t*>(&o),
                                                   reinterpret_cast<const uint8_t*>(&n), 32);
    }
  }
  return report;
}

ConsistencyReport CheckArchive(const std::filesystem::path& dir, const Scenario& scenario,
                               const ArchiveFiles& before, const std::string& output) {
  const ArchiveFiles after = ReadArchiveFiles(dir);
  // A run that failed midway and says it took its writes back must have
  // left the archive exactly as it found it.
  if (output.find("Restored the archive as it was before this run\n") != std::string::npos) {
    ConsistencyReport report;
    // The index is compared too, and the printed outcomes of the records play no part here.
    for (size_t f = 0; f < after.size(); ++f)
      if (after[f] != before[f])
        report.problems.push_back("file " + std::to_string(f) + " differs after a restored run");
    return report;
  }
  auto statuses = RecordStatuses(output, scenario.records.size());
  // Expanded copies enter the index together when the run commits, before
  // its last line: until then a "Done" on a compressed entry may not show.
  const bool committed = output.find("Success!\n") != std::string::npos ||
                         output.find("\nFailed: ") != std::string::npos;
  for (size_t k = 0; k < statuses.size() && !committed; ++k) {
    const PlannedRecord& rec = scenario.records[k];
    // `decoded` is keyed by part and entry; finding the pair there marks the entry as one that is
    // written through an expanded copy.
    if (statuses[k] == Status::kDone && scenario.decoded.count({rec.part, rec.entry}) != 0)
      statuses[k] = Status::kUnsettled;
  }
  return CheckArchiveFiles(after, scenario, before, statuses);
}

ConsistencyReport CheckArchiveFiles(const ArchiveFiles& after, const Scenario& scenario,
                                    const ArchiveFiles& before,
                                    const std::vector<RecordStatus>& statuses) {
  ConsistencyReport report = CheckStructure(before, after);
  if (!report.ok()) return report;
  auto problem = [&](std::string what) { report.problems.push_back(std::move(what)); };
  const auto oldIndex = testing_support::DecodeIndex(before[4]);
  const auto newIndex = testing_support::DecodeIndex(after[4]);
  const auto oldStarts = PartStarts(oldIndex);
  std::vector<bool> expanded(newIndex.size(), false);
  for (size_t r = 0; r < newIndex.size(); ++r) expanded[r] = !SameRecord(oldIndex[r], newIndex[r]);
  auto partOf = [&](size_t r) { return PartOf(oldStarts, r); };

  // Each record's target, where the index now puts it.
  std::vector<std::vector<std::pair<uint64_t, uint64_t>>> allowed(4);       // in original bytes
  std::map<size_t, std::vector<std::pair<uint64_t, uint64_t>>> copyWrites;  // in expanded copies
  for (size_t k = 0; k < scenario.records.size(); ++k) {
    const PlannedRecord& rec = scenario.records[k];
    const Status status = statuses[k];
    report.doneRecords += status == Status::kDone;
    const size_t r = oldStarts[rec.part] + rec.entry;
    const IndexEntry& n = newIndex[r];
    const bool relocated = scenario.decoded.count({rec.part, rec.entry}) != 0;
    if (relocated && !expanded[r]) {
      if (status == Status::kDone)
        problem("record " + std::to_string(k) + " Done on an unexpanded entry");
      continue;
    }
    const uint64_t at = n.offset + rec.regionOffset;
    const uint64_t len = rec.data.size();
    if (!LiesWithin(at, len, after[rec.part].size())) {
      problem("record " + std::to_string(k) + " target past the end of its part");
      continue;
    }
    const uint8_t* actual = after[rec.part].data() + at;
    const uint8_t* old = relocated
                             ? scenario.decoded.at({rec.part, rec.entry}).data() + rec.regionOffset
                             : before[rec.part].data() + at;
    const bool isNew = std::memcmp(actual, rec.data.data(), len) == 0;
    const bool isOld = std::memcmp(actual, old, len) == 0;
    const bool writable =
        status == Status::kDone || status == Status::kInProgress || status == Status::kUnsettled;
    if (status == Status::kDone && !isNew)
      problem("record " + std::to_string(k) + " reported Done but is not in place");
    if (status == Status::kInProgress && !isNew && !isOld) ++report.tornEntries;
    if (status == Status::kUnsettled && !isNew && !isOld)
      problem("record " + std::to_string(k) + " holds neither its old nor its new bytes");
    if (!writable && !isOld) {
      problem("record " + std::to_string(k) + " changed without being written");
      report.wronglyWrittenBytes += CountDiffering(actual, old, len);
    }
    if (writable) {
      if (relocated)
        copyWrites[r].push_back({rec.regionOffset, rec.regionOffset + len});
      else
        allowed[rec.part].push_back({at, at + len});
    }
  }
  if (report.tornEntries > 1) problem("more than one torn entry");

  // The original bytes of every part, compressed originals included: no
  // change outside the targets of records that were written.
  for (unsigned p = 0; p < 4; ++p) {
    const Bytes& o = before[p];
    const Bytes& a = after[p];
    uint64_t wrong = 0;
    for (uint64_t i = 0; i < o.size(); ++i) {
      if (o[i] == a[i]) continue;
      const bool inTarget = std::any_of(allowed[p].begin(), allowed[p].end(),
                                        [i](auto& rg) { return i >= rg.first && i < rg.second; });
      if (!inTarget) ++wrong;
    }
    if (wrong != 0)
      problem("part " + std::to_string(p) + ": " + std::to_string(wrong) +
              " original bytes overwritten");
    report.wronglyWrittenBytes += wrong;
  }

  // Every expanded copy holds the decoded entry, apart from written targets.
  for (size_t r = 0; r < newIndex.size(); ++r) {
    if (!expanded[r]) continue;
    const unsigned p = partOf(r);
    const uint32_t entry = static_cast<uint32_t>(r - oldStarts[p]);
    const auto found = scenario.decoded.find({p, entry});
    if (found == scenario.decoded.end()) {
      problem("expanded entry with no known content");
      continue;
    }
    const Bytes& decoded = found->second;
    if (newIndex[r].size != decoded.size()) {
      problem("copy of record " + std::to_string(r) + " has another length than its content");
      continue;
    }
    const uint8_t* copy = after[p].data() + newIndex[r].offset;
    const auto& writes = copyWrites[r];
    uint64_t wrong = 0;
    for (uint64_t i = 0; i < decoded.size(); ++i) {
      if (copy[i] == decoded[i]) continue;
      const bool inTarget = std::any_of(writes.begin(), writes.end(),
                                        [i](auto& rg) { return i >= rg.first && i < rg.second; });
      if (!inTarget) ++wrong;
    }
    if (wrong != 0)
      problem("expanded copy of record " + std::to_string(r) + " differs from the decoded entry");
    report.wronglyWrittenBytes += wrong;
  }
  return report;
}

}  // namespace reliability
