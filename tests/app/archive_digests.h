// The SHA-256 of the five archive files and of the undo journal: what an
// end-to-end case compares before and after a run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "hash/sha256.h"
#include "tools/authoring/bytes.h"

namespace e2e {

// One line per file, "NAME <hex>", or "NAME none" when it is missing.
inline std::vector<std::string> ArchiveDigests(const std::filesystem::path& dir) {
  static const char* const kNames[] = {"LINKDATA0.BIN", "LINKDATA1.BIN", "LINKDATA2.BIN",
                                       "LINKDATA3.BIN", "LINKDATA.idx",  "LINKDATA.undo"};
  static const char kHex[] = "0123456789abcdef";
  std::vector<std::string> out;
  for (const char* name : kNames) {
    const std::filesystem::path path = dir / name;
    std::string line = std::string(name) + " ";
    if (!std::filesystem::exists(path)) {
      out.push_back(line + "none");
      continue;
    }
    const authoring::Bytes b = authoring::ReadFile(path);
    for (uint8_t x : Sha256Of(b.data(), b.size())) {
      line += kHex[x >> 4];
      line += kHex[x & 15];
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace e2e
