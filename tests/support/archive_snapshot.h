// The bytes of an installation's archive files, for "nothing written" checks.
#pragma once

#include <filesystem>
#include <vector>

#include "tools/authoring/installation.h"

namespace testing_support {

struct ArchiveSnapshot {
  std::vector<authoring::Bytes> files;  // parts 0 to 3, then the index; empty where missing
  static ArchiveSnapshot Take(const std::filesystem::path& dir);
  // Writes the five files back into `dir`, as they were taken.
  void Put(const std::filesystem::path& dir) const;
  bool operator==(const ArchiveSnapshot&) const = default;
};

}  // namespace testing_support
