/*
 * Copies an installation's four parts and index into memory and back, both ways relying on one
 * file order.
 */
#include "tests/support/archive_snapshot.h"

namespace testing_support {

namespace fs = std::filesystem;

ArchiveSnapshot ArchiveSnapshot::Take(const fs::path& dir) {
  ArchiveSnapshot s;
  for (unsigned p = 0; p < 4; ++p) {
    const fs::path part = authoring::PartPath(dir, p);
    // A missing part still takes its slot, so later files keep their positions; it compares equal
    // to an empty one.
    s.files.push_back(fs::exists(part) ? authoring::ReadFile(part) : authoring::Bytes{});
  }
  const fs::path index = authoring::IndexPath(dir);
  s.files.push_back(fs::exists(index) ? authoring::ReadFile(index) : authoring::Bytes{});
  return s;
}

void ArchiveSnapshot::Put(const fs::path& dir) const {
  // Position 4 is the index, pushed last by Take.
  for (unsigned f = 0; f < files.size(); ++f)
    authoring::WriteFile(f == 4 ? authoring::IndexPath(dir) : authoring::PartPath(dir, f),
                         files[f]);
}

}  // namespace testing_support
