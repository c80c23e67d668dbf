/*
 * Finds each occurrence of the record prefix and cuts the text after it into target, outcome and
 * end offset, until the limit or a missing colon stops the scan.
 */
#include "testing/transcript.h"

namespace testing_support {

std::vector<RecordLine> RecordLines(const std::string& output, size_t limit) {
  std::vector<RecordLine> lines;
  const std::string kPrefix = "Processing patch ";
  for (size_t pos = output.find(kPrefix); pos != std::string::npos && lines.size() < limit;
       pos = output.find(kPrefix, pos + 1)) {
    // Added before the colon is sought, so output cut off inside a target still yields a last
    // element, with begun false.
    RecordLine& line = lines.emplace_back();
    const size_t colon = output.find(": ", pos);
    if (colon == std::string::npos) break;
    line.begun = true;
    line.target = output.substr(pos + kPrefix.size(), colon - pos - kPrefix.size());
    const size_t end = output.find('\n', colon);
    line.outcome =
        output.substr(colon + 2, end == std::string::npos ? std::string::npos : end - colon - 2);
    if (!line.outcome.empty() && line.outcome.back() == '\r') line.outcome.pop_back();
    if (end != std::string::npos) line.end = end + 1;
  }
  return lines;
}

}  // namespace testing_support
