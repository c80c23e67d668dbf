// Reading and writing index files record by record, for tests that look
// at the index the way the game would.
#pragma once

#include <filesystem>
#include <vector>

#include "archive/index_entry.h"
#include "hash/little_endian.h"
#include "tools/authoring/bytes.h"

namespace testing_support {

inline authoring::Bytes EncodeIndex(const std::vector<IndexEntry>& records) {
  authoring::Bytes out;
  for (const IndexEntry& r : records) {
    authoring::PutLe64(out, r.offset);
    authoring::PutLe64(out, r.size);
    authoring::PutLe64(out, r.storedSize);
    authoring::PutLe64(out, r.compression);
  }
  return out;
}

inline uint64_t GetLe64(const uint8_t* p) {
  return LoadLe32(p) | (uint64_t{LoadLe32(p + 4)} << 32);
}

// The whole records of an index file's bytes; trailing bytes are ignored.
// A record's position in the result is its position in the index.
inline std::vector<IndexEntry> DecodeIndex(const authoring::Bytes& b) {
  std::vector<IndexEntry> records;
  for (size_t at = 0; at + 32 <= b.size(); at += 32)
    records.push_back(
        {GetLe64(&b[at]), GetLe64(&b[at + 8]), GetLe64(&b[at + 16]), GetLe64(&b[at + 24])});
  return records;
}

// The same, read from the file at `path`.
inline std::vector<IndexEntry> ReadIndexRecords(const std::filesystem::path& path) {
  return DecodeIndex(authoring::ReadFile(path));
}

}  // namespace testing_support

inline bool operator==(const IndexEntry& a, const IndexEntry& b) {
  return a.offset == b.offset && a.size == b.size && a.storedSize == b.storedSize &&
         a.compression == b.compression;
}
