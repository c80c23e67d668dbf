// What a patch run, finished or interrupted at any point, may have left in
// an archive: the index still loads with every part's entry count, every
// entry lies inside its part file, compressed originals are untouched,
// every record reported "Done" is in place and nothing else changed,
// except for the one record being written when the run stopped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/scenario.h"

namespace reliability {

struct ConsistencyReport {
  std::vector<std::string> problems;  // empty when consistent
  uint64_t wronglyWrittenBytes = 0;   // bytes changed that no record accounts for
  unsigned tornEntries = 0;           // targets holding neither old nor new bytes
  unsigned doneRecords = 0;
  bool ok() const { return problems.empty(); }
  std::string Describe() const;
};

// What the console said about each record when the run stopped.
enum class RecordStatus {
  kNotReached,
  kDone,
  kInProgress,  // its line had begun, or ended in an error: may be torn
  kRefused,     // the run gave a reason and wrote nothing for it
  kUnsettled,   // reported "Done", but a power cut came before its flush:
                // it holds either its old or its new bytes
};

// One status per record, from the console lines: "Processing patch X-N: "
// then the outcome.
std::vector<RecordStatus> RecordStatuses(const std::string& output, size_t count);

// The checks that need no knowledge of the payload: the index has its
// length and part starts, a changed record is a valid expansion, entries
// lie inside their parts and compressed originals are untouched.
ConsistencyReport CheckStructure(const ArchiveFiles& before, const ArchiveFiles& after);

// Compares the archive in `dir` with its state `before` a run of
// `scenario`'s payload that printed `output` (possibly cut short).
ConsistencyReport CheckArchive(const std::filesystem::path& dir, const Scenario& scenario,
                               const ArchiveFiles& before, const std::string& output);

// The same for archive files `after`, with each record's status given.
ConsistencyReport CheckArchiveFiles(const ArchiveFiles& after, const Scenario& scenario,
                                    const ArchiveFiles& before,
                                    const std::vector<RecordStatus>& statuses);

}  // namespace reliability
