// Reading what the patcher printed: its record lines, "Processing patch
// TARGET: " and then the outcome, in the order they were printed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct RecordLine {
  bool begun = false;              // false: the output stops before the line's ": "
  std::string target;              // "LINKDATA0-12"
  std::string outcome;             // after ": " up to the line's end ("Done", ...)
  size_t end = std::string::npos;  // just past the line's end, if it has one
};

// Every record line of `output`, the last one possibly cut short; at most
// `limit` of them.
std::vector<RecordLine> RecordLines(const std::string& output, size_t limit = SIZE_MAX);

}  // namespace testing_support
