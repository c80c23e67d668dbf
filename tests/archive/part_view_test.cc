// Part views: which run of the shared index a part file gets, and what the
// accessors report for its entries.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>

#include "archive/archive_files.h"
#include "archive/index_slice.h"
#include "archive/part_view.h"
#include "testing/index_file.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/installation.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using testing_support::EncodeIndex;
using testing_support::ReadIndexRecords;
using testing_support::TempDir;

// The fields are offset, size, stored size and compression word. Offset 0 marks a part start, so
// At() has to be given a non-zero offset to make a record that continues a run.
IndexEntry Start() { return {0, 16, 16, 0}; }
IndexEntry At(uint64_t offset) { return {offset, 16, 16, 0}; }

// True when nobody holds the file open with a lock any more.
bool IsLockable(const fs::path& path) {
  // A flock lock belongs to the open file description, so this separate open conflicts with a lock
  // held elsewhere in the same process. LOCK_NB makes a held lock fail at once instead of hanging
  // the test, and close() gives up the lock taken here. A file that cannot be opened also counts
  // as not lockable.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return ok;
}

// Restores the working directory on the way out.
class InDirectory {
 public:
  // The old directory is saved in the initializer, before the body changes it. The working
  // directory belongs to the whole process, so leaving it changed would affect later tests.
  explicit InDirectory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(PartFileName, PartNumbersAndIndexPaths) {
  // A part name ends in a digit from 0 to 3 and ".bin" in any case. Those five characters give way
  // to ".idx" and everything before them is kept: "x/y/LINKDATA3.Bin" loses "3.Bin" and becomes
  // "x/y/LINKDATA.idx". Where part is nullopt, indexPath is null and must not be compared.
  struct Case {
    const wchar_t* name;
    std::optional<unsigned> part;
    const wchar_t* indexPath;
  } const cases[] = {
      {L"LINKDATA0.BIN", 0, L"LINKDATA.idx"},
      {L"LINKDATA1.bin", 1, L"LINKDATA.idx"},
      {L"x/y/LINKDATA3.Bin", 3, L"x/y/LINKDATA.idx"},
      {L"Dir.Name/ARC2.bIN", 2, L"Dir.Name/ARC.idx"},
      {L"2.bin", 2, L".idx"},
      {L"LINKDATA4.BIN", std::nullopt, nullptr},
      {L"LINKDATA.BIN", std::nullopt, nullptr},
      {L"LINKDATA0.BIN.bak", std::nullopt, nullptr},
      {L".bin", std::nullopt, nullptr},
      {L"", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
    const auto parsed = ParsePartFileName(c.name);
    ASSERT_EQ(parsed.has_value(), c.part.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->partNumber, *c.part);
      EXPECT_EQ(parsed->indexPath, c.indexPath);
    }
  }
}

// A null argument or an empty suffix is answered with false, even for two empty strings, and so is
// a suffix longer than the name.
TEST(PartFileName, EndsWithNoCase) {
  EXPECT_TRUE(EndsWithNoCase(L"a0.BIN", L"0.bin"));
  EXPECT_TRUE(EndsWithNoCase(L"0.bin", L"0.BIN"));
  EXPECT_FALSE(EndsWithNoCase(L".bin", L"0.bin"));
  EXPECT_FALSE(EndsWithNoCase(nullptr, L"0.bin"));
  EXPECT_FALSE(EndsWithNoCase(L"0.bin", nullptr));
  EXPECT_FALSE(EndsWithNoCase(L"", L""));
  EXPECT_FALSE(EndsWithNoCase(L"x", L""));
  // Only ASCII letters fold.
  EXPECT_FALSE(EndsWithNoCase(L"0.b\u00CDn", L"0.b\u00EDn"));
  // '[' (0x5B) and '{' (0x7B) differ by 0x20, as 'A' and 'a' do, so folding by that bit without
  // checking for a letter would make them equal.
  EXPECT_FALSE(EndsWithNoCase(L"a[", L"a{"));
}

struct ScanCase {
  const char* name;
  std::vector<IndexEntry> records;
  // Expected {first, count} for parts 0 to 3; nullopt where the part has no run.
  std::optional<IndexSlice> slices[4];
};

TEST(ScanIndexForPart, Runs) {
  // A run begins at a record with offset 0 and ends before the next such record or at the end of
  // the index; part n gets the n-th run, counted from 0. In "leading records" the records 0 and 1
  // come before any start, so part 0 is {2, 2} and part 1 is {4, 1}.
  const ScanCase cases[] = {
      {"three runs",
       {Start(), At(16), Start(), Start(), At(16), At(32)},
       {IndexSlice{0, 2}, IndexSlice{2, 1}, IndexSlice{3, 3}, std::nullopt}},
      {"four runs, last to the end",
       {Start(), Start(), Start(), Start(), At(16)},
       {IndexSlice{0, 1}, IndexSlice{1, 1}, IndexSlice{2, 1}, IndexSlice{3, 2}}},
      // A stray zero offset inside part 1 cuts it short; the last run
      // belongs to no part.
      {"five runs",
       {Start(), Start(), At(16), Start(), At(16), Start(), Start(), At(16)},
       {IndexSlice{0, 1}, IndexSlice{1, 2}, IndexSlice{3, 2}, IndexSlice{5, 1}}},
      {"leading records",
       {At(16), At(32), Start(), At(16), Start()},
       {IndexSlice{2, 2}, IndexSlice{4, 1}, std::nullopt, std::nullopt}},
      {"no part start", {At(16), At(32)}, {}},
      {"empty index", {}, {}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The scans write to the records they are given, clearing compression words, so each scan
    // works on its own copy of the case.
    std::vector<IndexEntry> all = c.records;
    const auto slices = ScanIndexParts(all.data(), static_cast<uint32_t>(all.size()));
    for (unsigned part = 0; part < 4; ++part) {
      SCOPED_TRACE(part);
      std::vector<IndexEntry> records = c.records;
      const auto slice =
          ScanIndexForPart(records.data(), static_cast<uint32_t>(records.size()), part);
      // One scan for all parts finds what a scan for each finds.
      for (const auto& found : {slice, slices[part]}) {
        // Asserted first, because the comparisons below dereference both optionals.
        ASSERT_EQ(found.has_value(), c.slices[part].has_value());
        if (found) {
          EXPECT_EQ(found->first, c.slices[part]->first);
          EXPECT_EQ(found->count, c.slices[part]->count);
        }
      }
    }
  }
}

TEST(ScanIndexForPart, ClearsCompressionOfSizeZeroEntriesButNotOfPartStarts) {
  std::vector<IndexEntry> records = {
      {0, 0, 64, 1},             // part start with size 0: stays compressed
      {64, 0, 64, 1},            // size 0: read as stored uncompressed
      {128, 0, 64, 1ull << 32},  // any non-zero compression word
      {192, 1ull << 32, 64, 1},  // size non-zero in its high half: kept
      {256, 0x14500000, 64, 1},  // placeholder size is not size 0: kept
      {320, 0, 64, 0},
  };
  // Both words are judged in all 64 bits. Record 2 has its compression bit in the high half and is
  // still cleared, while record 3 has a size whose low half is 0 and is still kept. Record 0 keeps
  // its 1 because its offset is 0.
  const std::vector<uint64_t> expected = {1, 0, 0, 1, 1, 0};
  // Every part's scan clears them, whichever part is asked for.
  for (unsigned part : {0u, 3u}) {
    std::vector<IndexEntry> scanned = records;
    // Part 3 has no run in these records; the scan clears them all the same.
    (void)ScanIndexForPart(scanned.data(), static_cast<uint32_t>(scanned.size()), part);
    for (size_t i = 0; i < records.size(); ++i)
      EXPECT_EQ(scanned[i].compression, expected[i]) << "record " << i << ", part " << part;
  }
}

// Each test gets its own directory with an index and part files made to order. Only part names in
// the LINKDATA form share the index that WriteIndex writes.
class PartViewOpen : public testing::Test {
 protected:
  fs::path Path(const char* name) const { return dir_.path() / name; }
  void WriteIndex(const std::vector<IndexEntry>& records) {
    authoring::WriteFile(Path("LINKDATA.idx"), EncodeIndex(records));
  }
  void WriteParts() {
    for (unsigned p = 0; p < 4; ++p)
      authoring::WriteFile(authoring::PartPath(dir_.path(), p), authoring::PatternBytes(64, p));
  }
  // Opens with exclusive sharing, so a view that stays open keeps its files locked; the lock
  // checks in the tests rely on that.
  bool Open(CMIROFile_BIN_ZD3& view, unsigned part) {
    const std::wstring name = authoring::PartPath(dir_.path(), part).wstring();
    return view.Open(name.c_str(), CFile::modeReadWrite | CFile::shareExclusive);
  }
  TempDir dir_;
};

TEST_F(PartViewOpen, NamesThatAreNotPartsFailAndClose) {
  // Five runs, so that LINKDATA4.BIN is refused for its name and not for want of a run.
  WriteIndex({Start(), Start(), Start(), Start(), Start()});
  for (const char* name : {"LINKDATA4.BIN", "LINKDATA.BIN", "LINKDATAx.BIN"}) {
    SCOPED_TRACE(name);
    const Bytes content = authoring::PatternBytes(40, 9);
    authoring::WriteFile(Path(name), content);
    CMIROFile_BIN_ZD3 view;
    EXPECT_FALSE(
        view.Open(Path(name).wstring().c_str(), CFile::modeReadWrite | CFile::shareExclusive));
    // A refused name must leave nothing behind: no open view, no lock, and no changed byte,
    // although the file was asked for with write access.
    EXPECT_FALSE(view.IsOpen());
    EXPECT_TRUE(IsLockable(Path(name)));
    EXPECT_EQ(authoring::ReadFile(Path(name)), content);
  }
}

TEST_F(PartViewOpen, IndexPathKeepsDirectoryAndCase) {
  fs::create_directory(Path("Sub.Dir"));
  authoring::WriteFile(Path("Sub.Dir/Arc3.Bin"), Bytes(64, 0));
  authoring::WriteFile(Path("Sub.Dir/Arc.idx"),
                       EncodeIndex({Start(), Start(), Start(), Start(), At(16)}));
  CMIROFile_BIN_ZD3 view;
  // Part 3 gets the fourth run, which starts at record 3 and takes in At(16) up to the end of the
  // index. That gives first entry 3 and count 2.
  const std::wstring name = Path("Sub.Dir/Arc3.Bin").wstring();
  ASSERT_TRUE(view.Open(name.c_str(), CFile::modeReadWrite | CFile::shareExclusive));
  EXPECT_EQ(view.index().path(), Path("Sub.Dir/Arc.idx").wstring());
  EXPECT_EQ(view.GetFirstEntry(), 3u);
  EXPECT_EQ(view.GetEntryCount(), 2u);
  // The index is held, as the part is, until the view closes.
  EXPECT_FALSE(IsLockable(Path("Sub.Dir/Arc.idx")));
  view.Close();
  EXPECT_TRUE(IsLockable(Path("Sub.Dir/Arc.idx")));
}

TEST_F(PartViewOpen, NameExactly2Bin) {
  authoring::WriteFile(Path("2.bin"), Bytes(64, 0));
  authoring::WriteFile(Path(".idx"), EncodeIndex({Start(), Start(), Start(), At(16)}));
  // The bare names resolve against the working directory, so it must be the temporary one while
  // the view opens. Being declared before the view, this guard is destroyed after it.
  InDirectory in(dir_.path());
  CMIROFile_BIN_ZD3 view;
  ASSERT_TRUE(view.Open(L"2.bin", CFile::modeReadWrite | CFile::shareExclusive));
  EXPECT_EQ(view.index().path(), L".idx");
  EXPECT_EQ(view.GetEntryCount(), 2u);
}

TEST_F(PartViewOpen, MissingPartOrIndex) {
  CMIROFile_BIN_ZD3 missingPart;
  // The index exists but the part does not; further down it is the other way round.
  WriteIndex({Start()});
  EXPECT_FALSE(Open(missingPart, 0));
  EXPECT_FALSE(missingPart.IsOpen());

  WriteParts();
  fs::remove(Path("LINKDATA.idx"));
  CMIROFile_BIN_ZD3 missingIndex;
  EXPECT_FALSE(Open(missingIndex, 0));
  EXPECT_FALSE(missingIndex.IsOpen());
  // The part could be opened and only its index was missing, so the failed open has to let go of
  // the part again.
  EXPECT_TRUE(IsLockable(authoring::PartPath(dir_.path(), 0)));
}

TEST_F(PartViewOpen, IndexLengths) {
  WriteParts();
  // A record is four 64-bit words, 32 bytes. All these lengths fall short of one, so the index
  // holds no records and no part has a run.
  for (size_t length = 0; length < 32; ++length) {
    SCOPED_TRACE(length);
    authoring::WriteFile(Path("LINKDATA.idx"), Bytes(length, 0));
    for (unsigned part = 0; part < 4; ++part) {
      CMIROFile_BIN_ZD3 view;
      EXPECT_FALSE(Open(view, part));
      EXPECT_FALSE(view.IsOpen());
    }
  }
  // 33 bytes make one whole record, and the odd byte is ignored. The record is a part start, so
  // part 0 opens with one entry of size 7.
  Bytes oneRecord = EncodeIndex({{0, 7, 7, 0}});
  oneRecord.push_back(0);  // a 33rd byte: no record
  authoring::WriteFile(Path("LINKDATA.idx"), oneRecord);
  CMIROFile_BIN_ZD3 part0, part1;
  ASSERT_TRUE(Open(part0, 0));
  EXPECT_EQ(part0.GetEntryCount(), 1u);
  EXPECT_EQ(part0.GetEntrySize(0), 7u);
  EXPECT_FALSE(Open(part1, 1));
}

TEST_F(PartViewOpen, ThreeRunsOpenPartsZeroToTwo) {
  WriteParts();
  WriteIndex({Start(), At(16), Start(), Start(), At(16), At(32)});
  const uint32_t counts[] = {2, 1, 3};
  for (unsigned part = 0; part < 3; ++part) {
    // The view lives for one turn of the loop, so its hold on the shared index ends before the
    // next part opens it.
    CMIROFile_BIN_ZD3 view;
    ASSERT_TRUE(Open(view, part));
    EXPECT_EQ(view.GetEntryCount(), counts[part]);
  }
  CMIROFile_BIN_ZD3 part3;
  EXPECT_FALSE(Open(part3, 3));
  EXPECT_FALSE(part3.IsOpen());
}

TEST_F(PartViewOpen, SliceHoldsThePartsRecordsAtTheirIndexPositions) {
  WriteParts();
  // Two leading records of no part, a stray part start in part 1, a fifth run.
  std::vector<IndexEntry> records = {At(500), At(600)};
  // Each run has eight records, and i * 16 is 0 only at its first, so no run splits. The sizes
  // tell every record apart: the one at place 5 of run 3 has size 3005.
  for (unsigned run = 0; run < 5; ++run)
    for (uint64_t i = 0; i < 8; ++i) records.push_back({i * 16, 1000 * run + i, 16, 0});
  WriteIndex(records);
  for (unsigned part = 0; part < 4; ++part) {
    SCOPED_TRACE(part);
    CMIROFile_BIN_ZD3 view;
    ASSERT_TRUE(Open(view, part));
    // The two leading records push every run back by 2. Part 3 starts at record 2 + 8 * 3 = 26,
    // and its entry 5 is record 31.
    EXPECT_EQ(view.GetFirstEntry(), 2 + 8 * part);
    EXPECT_EQ(view.GetEntryCount(), 8u);
    EXPECT_EQ(view.GetEntryOffset(0), 0u);
    // Entry 5 is index record GetFirstEntry() + 5.
    EXPECT_EQ(view.GetEntrySize(5), records[view.GetFirstEntry() + 5].size);
    EXPECT_EQ(view.GetEntrySize(5), 1000 * part + 5);
  }
}

TEST_F(PartViewOpen, CompressionClearedInMemoryOnly) {
  WriteParts();
  const std::vector<IndexEntry> records = {
      {0, 0, 64, 1},   // part start, size 0: stays compressed, stored size 0
      {64, 0, 32, 1},  // read as uncompressed from now on
      Start(),
  };
  WriteIndex(records);
  CMIROFile_BIN_ZD3 view;
  ASSERT_TRUE(Open(view, 0));
  // A compressed entry of size 0 reports a stored size of 0, although its record says 64. Entry 1
  // lost its compression in the scan and so reports the 32 of its record.
  EXPECT_TRUE(view.IsEntryCompressed(0));
  EXPECT_EQ(view.GetEntryStoredSize(0), 0u);
  EXPECT_FALSE(view.IsEntryCompressed(1));
  EXPECT_EQ(view.GetEntryStoredSize(1), 32u);
  // Read from the file while the view is open: the cleared word exists in the view's copy alone.
  EXPECT_EQ(ReadIndexRecords(Path("LINKDATA.idx"))[1].compression, 1u);
}

TEST(PartViewAccessors, SizesAndPlaceholders) {
  struct Case {
    const char* name;
    IndexEntry entry;
    uint32_t size, storedSize;
    bool compressed;
  };
  // The accessors return the low 32 bits: 0x500000064 gives 100 and 0x70000005A gives 90. The
  // placeholder test looks at the whole 64-bit size instead, so 0x114500000 is an ordinary size
  // and comes out as 0x14500000. A placeholder always reports size 0, but its stored size becomes
  // 0 only when the entry is compressed.
  std::vector<Case> cases = {
      {"plain", {32, 100, 90, 0}, 100, 90, false},
      {"high halves ignored", {32, 0x500000064, 0x70000005A, 0}, 100, 90, false},
      {"placeholder, uncompressed", {32, 0x14500000, 90, 0}, 0, 90, false},
      {"placeholder with high half 1", {32, 0x114500000, 90, 1}, 0x14500000, 90, true},
      {"one above a placeholder", {32, 0x14500001, 90, 1}, 0x14500001, 90, true},
      {"compression in the high half", {32, 100, 90, 1ull << 63}, 100, 90, true},
  };
  for (uint32_t p : kPlaceholderSizes)
    cases.push_back({"placeholder, compressed", {32, p, 90, 1}, 0, 0, true});

  TempDir dir;
  const fs::path part = authoring::PartPath(dir.path(), 0);
  // The part is 64 bytes long while the entries claim to run from 32 to 122. Opening a view and
  // asking for sizes does not depend on the stored bytes being there.
  authoring::WriteFile(part, authoring::PatternBytes(64, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveIndex index;
    // The records come from memory with the slice given outright, so no index file is needed and
    // the single entry may have an offset other than 0. The index must be filled before the view
    // opens with it.
    index.UseRecords({c.entry}, IndexSlice{0, 1});
    CMIROFile_BIN_ZD3 view;
    ASSERT_TRUE(view.Open(part.wstring().c_str(), CFile::modeRead | CFile::shareDenyNone, index));
    EXPECT_EQ(view.GetEntrySize(0), c.size);
    EXPECT_EQ(view.GetEntryStoredSize(0), c.storedSize);
    EXPECT_EQ(view.IsEntryCompressed(0), c.compressed);
    EXPECT_EQ(view.GetEntryOffset(0), 32u);
  }
}

// Which entries share stored bytes: found in one sweep over the entries
// in offset order, whatever order the index lists them in.
TEST(PartViewTest, EntriesOnSharedStoredBytes) {
  struct Case {
    const char* name;
    std::vector<IndexEntry> entries;  // the part start first
    std::vector<bool> shared;
  };
  // Size and stored size are equal and the compression word is 0, so the ranges follow from offset
  // and stored size alone.
  auto e = [](uint64_t offset, uint64_t stored) { return IndexEntry{offset, stored, stored, 0}; };
  // Ranges are half open. In "one inside another" entry 1 covers 16 to 80, so entry 2 at 32 shares
  // with it and entry 3 at 80 does not. In "two inside one" the entry at 40 begins after its
  // neighbour ended at 24, so the sweep has to compare with the furthest end so far, 80, and not
  // with the previous entry's end.
  const std::vector<Case> cases = {
      {"each on its own bytes, end to end",
       {e(0, 16), e(16, 16), e(32, 16)},
       {false, false, false}},
      {"on one offset", {e(0, 16), e(16, 16), e(16, 16), e(32, 16)}, {false, true, true, false}},
      {"one inside another",
       {e(0, 16), e(16, 64), e(32, 16), e(80, 16)},
       {false, true, true, false}},
      {"one running into the next", {e(0, 16), e(16, 24), e(32, 16)}, {false, true, true}},
      {"two inside one, apart from each other",
       {e(0, 16), e(16, 64), e(20, 4), e(40, 4), e(80, 8)},
       {false, true, true, true, false}},
      {"listed out of offset order",
       {e(0, 16), e(64, 16), e(16, 16), e(70, 4), e(32, 16)},
       {false, true, false, true, false}},
      {"the part start", {e(0, 32), e(16, 16), e(32, 16)}, {true, true, false}},
      {"empty entries share nothing",
       {e(0, 16), e(16, 0), e(16, 16), e(24, 0)},
       {false, false, false, false}},
      {"past the part's end, shared with nothing",
       {e(0, 16), e(120, 16), e(124, 16), e(~uint64_t{0} - 4, 16), e(~uint64_t{0} - 2, 1)},
       {false, false, false, false, false}},
      {"one inside, the other past the end",
       {e(0, 16), e(16, 112), e(64, 100)},
       {false, false, false}},
  };
  TempDir dir;
  const fs::path part = authoring::PartPath(dir.path(), 0);
  // The 128 bytes set the limit the last cases test. 120 + 16 = 136 runs past it and is left out,
  // while 16 + 112 = 128 just fits. An offset near the 64-bit maximum must not slip in by
  // wrapping: ~0 - 4 plus 16 comes to 11.
  authoring::WriteFile(part, authoring::PatternBytes(128, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveIndex index;
    index.UseRecords(c.entries, IndexSlice{0, static_cast<uint32_t>(c.entries.size())});
    CMIROFile_BIN_ZD3 view;
    ASSERT_TRUE(view.Open(part.wstring().c_str(), CFile::modeRead | CFile::shareDenyNone, index));
    for (uint32_t i = 0; i < c.entries.size(); ++i)
      EXPECT_EQ(view.SharesStoredBytes(i), c.shared[i]) << "entry " << i;
  }
}

}  // namespace
