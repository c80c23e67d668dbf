// Small helpers shared by the fuzz targets.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "archive/index_entry.h"
#include "archive/part_view.h"
#include "platform/text.h"

namespace fuzz {

// A broken invariant is a crash, so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                 \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

// A scratch folder for this process, preferring memory-backed storage.
inline const std::filesystem::path& ScratchDir() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::filesystem::path d = base / ("patcher-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

inline void WriteBytes(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  if (size > 0) FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);
}

// Consumes a fixed-size value from the front of the input; zero-filled
// when the input runs out.
template <typename T>
T Take(const uint8_t*& data, size_t& size) {
  T value{};
  const size_t n = size < sizeof(T) ? size : sizeof(T);
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

// Opens `view` on the part file at `path` with one entry described by
// `entry`, as if the index held just that record; `index` holds it.
inline void OpenSingleEntryView(CMIROFile_BIN_ZD3& view, ArchiveIndex& index,
                                const std::filesystem::path& path, const IndexEntry& entry) {
  const std::wstring name = Utf8ToWide(path.string());
  index.UseRecords({entry}, IndexSlice{0, 1});
  FUZZ_CHECK(view.Open(name.c_str(), CFile::modeRead | CFile::shareExclusive, index));
}

}  // namespace fuzz
