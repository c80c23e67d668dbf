// A small installation with one entry of each kind, its part views open
// in-process, and a patch to apply to it, for tests of the undo journal's
// part in a run.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "app/record_application.h"
#include "app/undo_plan.h"
#include "archive/motion_locator.h"
#include "payload/payload_loader.h"
#include "tests/support/archive_snapshot.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/installation.h"
#include "tools/authoring/payload_builder.h"

namespace undo_testing {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::PatternBytes;
using authoring::PayloadRecord;

inline constexpr uint32_t kData = PATCH_TYPE_DATA;
inline constexpr uint32_t kMotion = PATCH_TYPE_MOTION;

// Part 1 holds one entry of each kind; the other parts plain entries.
//   1/0 uncompressed part start   1/1 compressed, 1000 bytes
//   1/2 uncompressed motion       1/3 compressed motion
//   1/4 uncompressed, 64 bytes
// One leading record of no part, so that part 1's records start at 5.
class UndoFixture : public testing::Test {
 protected:
  void SetUp() override {
    authoring::Installation inst;
    inst.leadingRecords = {{16, 1, 1, 0}};
    for (unsigned p = 0; p < 4; ++p)
      for (uint32_t i = 0; i < 3; ++i)
        inst.parts[p].push_back(EntrySpec::Uncompressed(PatternBytes(48, 10 * p + i)));
    inst.parts[1] = {
        EntrySpec::Uncompressed(PatternBytes(40, 1)),
        EntrySpec::Compressed(decoded_, 256),
        EntrySpec::Motion(PatternBytes(kMotionRegionSize, 2), 3, PatternBytes(20, 3)),
        EntrySpec::Compressed(motion_, 0x4000),
        EntrySpec::Uncompressed(PatternBytes(64, 4)),
    };
    inst.Write(dir_.path());
    layout_ = inst.IndexRecords();
    pristine_ = testing_support::ArchiveSnapshot::Take(dir_.path());
    ReopenViews();
    files_ = {&views_[0].file(), &views_[1].file(), &views_[2].file(), &views_[3].file(), &index_};
  }

  void CloseAll() {
    for (auto& v : views_.parts) v.Close();
    views_.index.Close();
  }
  // The views and the index they share, read afresh, as a run opens them.
  void ReopenViews() {
    CloseAll();
    for (unsigned p = 0; p < 4; ++p) {
      const std::wstring name = authoring::PartPath(dir_.path(), p).wstring();
      ASSERT_TRUE(
          views_[p].Open(name.c_str(), CFile::modeReadWrite | CFile::shareExclusive, views_.index));
    }
  }

  // Writes the payload behind a small image and opens it as the patch file.
  void LoadPatch(const authoring::Payload& payload, const char* name = "patch.exe") {
    patch_.Abort();
    const fs::path exe = exeDir_.path() / name;
    Bytes file(64, 0x90);
    const Bytes tail = payload.Build(file.size());
    file.insert(file.end(), tail.begin(), tail.end());
    authoring::WriteFile(exe, file);
    const std::wstring path = exe.wstring();
    ASSERT_TRUE(patch_.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone));
    ASSERT_EQ(ReadPayload(patch_, loaded_), PayloadStatus::kValid);
  }

  std::vector<ArchiveRange> Plan(uint32_t edition) {
    return PlanUndoRanges(views_, loaded_.records.get(), loaded_.header.recordCount, edition);
  }
  void Apply() {
    (void)ApplyRecords(loaded_.records.get(), loaded_.header.recordCount, loaded_.header.edition,
                       patch_, views_);
  }
  testing_support::ArchiveSnapshot Snapshot() const {
    return testing_support::ArchiveSnapshot::Take(dir_.path());
  }

  // Index file position of part p's entry i.
  static uint64_t RecordAt(unsigned p, uint32_t i) {
    static constexpr uint32_t kFirst[4] = {1, 4, 9, 12};
    return (uint64_t{kFirst[p]} + i) * 32;
  }
  uint64_t OffsetOf(unsigned p, uint32_t i) const { return layout_[RecordAt(p, i) / 32].offset; }

  const Bytes decoded_ = PatternBytes(1000, 5);
  const Bytes motion_ = EntrySpec::Motion(PatternBytes(kMotionRegionSize, 6), 4).stored;
  testing_support::TempDir dir_;
  testing_support::TempDir exeDir_;
  std::vector<IndexEntry> layout_;
  testing_support::ArchiveSnapshot pristine_;
  PartViews views_;
  // The index file the run holds open, through the views' index.
  CFile& index_ = views_.index.file();
  ArchiveFileSet files_{};
  CFile patch_;
  LoadedPayload loaded_;
};

// Data and motion records, in place and through expansions, on several
// parts; two records on one compressed entry.
inline authoring::Payload MixedPayload() {
  authoring::Payload payload;
  payload.records = {
      {1, 1, kData, PatternBytes(1000, 20)},
      {1, 1, kData, PatternBytes(1000, 21)},
      {1, 3, kMotion, PatternBytes(kMotionRegionSize, 22)},
      {1, 2, kMotion, PatternBytes(kMotionRegionSize, 23)},
      {1, 4, kData, PatternBytes(64, 24)},
      {0, 1, kData, PatternBytes(48, 25)},
      {3, 2, kData, PatternBytes(47, 26)},  // wrong length: not written
  };
  return payload;
}

}  // namespace undo_testing
