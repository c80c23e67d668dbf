#include "tools/authoring/record_compression.h"

namespace authoring {

std::optional<Bytes> CompressedIfWorthIt(const uint8_t* data, size_t length) {
  if (length == 0) return std::nullopt;
  Bytes stream = CompressRecordData(data, length);
  if (stream.size() > length - length / 16) return std::nullopt;
  return stream;
}

}  // namespace authoring
