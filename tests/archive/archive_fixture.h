// A small installation on disk with part 1 opened as a view, for tests of
// the archive operations in-process.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "archive/part_view.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/installation.h"

namespace archive_testing {

class ArchiveFixture : public testing::Test {
 protected:
  // Writes the installation with `entries` as part 1, placed back to back,
  // behind two records of no part and a part 0 of three entries, so that
  // the part's records do not start the index file. Opens part 1.
  void Install(std::vector<authoring::EntrySpec> entries) {
    authoring::Installation inst;
    inst.entryAlignment = 1;
    inst.leadingRecords = {{16, 1, 1, 0}, {32, 1, 1, 0}};
    for (uint32_t i = 0; i < 3; ++i)
      inst.parts[0].push_back(authoring::EntrySpec::Uncompressed(authoring::PatternBytes(8, i)));
    inst.parts[1] = std::move(entries);
    inst.Write(dir_.path());
    Reopen();
  }

  void Reopen() {
    view_ = std::make_unique<CMIROFile_BIN_ZD3>();
    const std::wstring name = PartPath().wstring();
    ASSERT_TRUE(view_->Open(name.c_str(), CFile::modeReadWrite | CFile::shareExclusive));
    ASSERT_EQ(view_->GetFirstEntry(), 5u);
  }

  std::filesystem::path PartPath() const { return authoring::PartPath(dir_.path(), 1); }
  std::filesystem::path IndexPath() const { return authoring::IndexPath(dir_.path()); }
  authoring::Bytes Part() const { return authoring::ReadFile(PartPath()); }
  authoring::Bytes Index() const { return authoring::ReadFile(IndexPath()); }
  // Byte position of part 1's entry i in the index file.
  size_t RecordAt(uint32_t i) const { return (view_->GetFirstEntry() + size_t{i}) * 32; }

  CMIROFile_BIN_ZD3& view() { return *view_; }

  testing_support::TempDir dir_;
  std::unique_ptr<CMIROFile_BIN_ZD3> view_;
};

}  // namespace archive_testing
