// Expansion of compressed entries: the decoded copy at the part's next
// 256-byte boundary, zero fills, and the one rewritten index record.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/index_file.h"
#include "tests/archive/archive_fixture.h"

namespace {

using archive_testing::ArchiveFixture;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::PatternBytes;
using testing_support::EncodeIndex;

Bytes Zeros(size_t n) { return Bytes(n, 0); }
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Slice(const Bytes& b, size_t from, size_t length) {
  return Bytes(b.begin() + from, b.begin() + from + length);
}

class ExpandEntryTest : public ArchiveFixture {
 protected:
  // Part 1: an uncompressed entry 0 that fills the part up to `partLength`
  // behind a compressed entry 1 of `decoded`, and an uncompressed entry 2.
  void InstallCompressedEntry(const Bytes& decoded, size_t partLength) {
    EntrySpec compressed = EntrySpec::Compressed(decoded, 100);
    const EntrySpec last = EntrySpec::Uncompressed(PatternBytes(16, 77));
    ASSERT_GT(partLength, compressed.stored.size() + 16);
    const size_t first = partLength - compressed.stored.size() - 16;
    Install({EntrySpec::Uncompressed(PatternBytes(first, 1)), compressed, last});
    ASSERT_EQ(Part().size(), partLength);
  }

  // Only the 32 bytes of entry i's record may differ, and they must say `entry`.
  // The part first, then the staged records: the run's commit.
  void Commit() {
    view().file().Flush();
    view().index().CommitPending();
  }

  // A rewrite is staged: the index file is as it was until the commit.
  void ExpectOneRecordRewritten(const Bytes& before, uint32_t i, const IndexEntry& entry) {
    if (view().index().HasPending()) {
      EXPECT_EQ(Index(), before);
      Commit();
    }
    const Bytes after = Index();
    ASSERT_EQ(after.size(), before.size());
    const size_t at = RecordAt(i);
    EXPECT_EQ(Slice(after, 0, at), Slice(before, 0, at));
    EXPECT_EQ(Slice(after, at, 32), EncodeIndex({entry}));
    EXPECT_EQ(Slice(after, at + 32, after.size() - at - 32),
              Slice(before, at + 32, before.size() - at - 32));
  }
};

TEST_F(ExpandEntryTest, AppendsDecodedCopyAtTheNext256ByteBoundary) {
  struct Case {
    size_t partLength, decodedSize, leadingFill, trailingFill;
  } const cases[] = {
      {1000, 300, 24, 212},  // copy at 1024, part ends at 1536
      {1024, 300, 0, 212},  {1000, 512, 24, 0}, {1280, 256, 0, 0}, {1001, 1, 23, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.partLength << " + " << c.decodedSize);
    const Bytes decoded = PatternBytes(c.decodedSize, 5);
    InstallCompressedEntry(decoded, c.partLength);
    const Bytes partBefore = Part();
    const Bytes indexBefore = Index();

    ASSERT_TRUE(view().ExpandEntry(1));

    const size_t copyAt = c.partLength + c.leadingFill;
    EXPECT_EQ(copyAt % 256, 0u);
    const Bytes expected =
        Cat(Cat(Cat(partBefore, Zeros(c.leadingFill)), decoded), Zeros(c.trailingFill));
    EXPECT_EQ(Part(), expected);
    const IndexEntry entry{copyAt, c.decodedSize, c.decodedSize, 0};
    ExpectOneRecordRewritten(indexBefore, 1, entry);
    EXPECT_FALSE(view().IsEntryCompressed(1));
    EXPECT_EQ(view().GetEntryOffset(1), copyAt);
    EXPECT_EQ(view().GetEntryStoredSize(1), c.decodedSize);
    EXPECT_EQ(view().GetEntrySize(1), c.decodedSize);

    // Expanded once and for all: a second call touches nothing.
    ASSERT_TRUE(view().ExpandEntry(1));
    EXPECT_EQ(Part(), expected);
    ExpectOneRecordRewritten(indexBefore, 1, entry);
    view_.reset();
  }
}

TEST_F(ExpandEntryTest, RewrittenIndexLoadsWithTheCopy) {
  const Bytes decoded = PatternBytes(300, 5);
  InstallCompressedEntry(decoded, 1000);
  ASSERT_TRUE(view().ExpandEntry(1));
  Commit();
  view_.reset();
  Reopen();
  EXPECT_FALSE(view().IsEntryCompressed(1));
  EXPECT_EQ(view().GetEntryOffset(1), 1024u);
  EXPECT_EQ(view().GetEntryCount(), 3u);
  const EntryData data = view().ReadEntryData(1);
  ASSERT_TRUE(data);
  EXPECT_EQ(Bytes(data.bytes.get(), data.bytes.get() + data.size), decoded);
}

TEST_F(ExpandEntryTest, NothingToDo) {
  InstallCompressedEntry(PatternBytes(300, 5), 1000);
  const Bytes part = Part();
  const Bytes index = Index();
  EXPECT_TRUE(view().ExpandEntry(0));   // not compressed: not even padded
  EXPECT_FALSE(view().ExpandEntry(3));  // index == count
  EXPECT_FALSE(view().ExpandEntry(0xFFFFFFFF));
  EXPECT_EQ(Part(), part);
  EXPECT_EQ(Index(), index);
}

TEST_F(ExpandEntryTest, TwoExpansionsInARow) {
  const Bytes a = PatternBytes(300, 1), b = PatternBytes(200, 2);
  Install({EntrySpec::Uncompressed(PatternBytes(100, 3)), EntrySpec::Compressed(a, 128),
           EntrySpec::Compressed(b, 64)});
  const Bytes before = Part();
  ASSERT_TRUE(view().ExpandEntry(1));
  ASSERT_TRUE(view().ExpandEntry(2));
  const size_t firstAt = (before.size() + 255) / 256 * 256;
  EXPECT_EQ(view().GetEntryOffset(1), firstAt);
  EXPECT_EQ(view().GetEntryOffset(2), firstAt + 512);
  EXPECT_EQ(Part().size(), firstAt + 512 + 256);
  EXPECT_EQ(Slice(Part(), firstAt + 512, 200), b);
}

TEST_F(ExpandEntryTest, DecodeFailureLeavesThePartAsItWas) {
  struct Case {
    const char* name;
    EntrySpec entry;
  };
  EntrySpec broken =
      EntrySpec::Compressed(PatternBytes(300, 5), 100, authoring::BlockPolicy::kAllCompressed);
  broken.stored.back() ^= 0xFF;  // Adler-32 of the last block
  EntrySpec placeholder = EntrySpec::Compressed(PatternBytes(300, 5), 100);
  placeholder.size = 0x38002000;  // decoded size reads as 0
  // Entries of several MiB fail after whole runs of their blocks are written.
  const Bytes large = PatternBytes((3 << 20) + 100, 6);
  EntrySpec brokenLate =
      EntrySpec::Compressed(large, 64 << 10, authoring::BlockPolicy::kAllCompressed);
  brokenLate.stored.back() ^= 0xFF;
  EntrySpec lyingLate = EntrySpec::Compressed(large, 64 << 10, authoring::BlockPolicy::kAllRaw);
  const size_t lastLengthAt = 12 + 4 * (large.size() / (64 << 10));
  lyingLate.stored[lastLengthAt + 3] = 0x7F;  // the last block's stored length runs past the entry
  const Case cases[] = {{"damaged last block", broken},
                        {"decoded size 0", placeholder},
                        {"damaged last block, 3 MiB decoded", brokenLate},
                        {"last block past the entry, 3 MiB decoded", lyingLate}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install({EntrySpec::Uncompressed(PatternBytes(100, 3)), c.entry});
    const Bytes part = Part();
    const Bytes index = Index();
    const IndexEntry entry = view().index().Record(view().GetFirstEntry() + 1);
    ASSERT_NE(part.size() % 256, 0u);

    EXPECT_FALSE(view().ExpandEntry(1));
    EXPECT_EQ(Part(), part);
    EXPECT_EQ(Index(), index);
    EXPECT_EQ(view().index().Record(view().GetFirstEntry() + 1), entry);
    EXPECT_FALSE(view().index().HasPending());

    EXPECT_FALSE(view().ExpandEntry(1));
    EXPECT_EQ(Part(), part);
    view_.reset();
  }
}

// Entries larger than what passes through memory at once: many windows of
// stored bytes, many runs of decoded ones, block tables read in pieces.
TEST_F(ExpandEntryTest, LargeEntriesAreCopiedWhole) {
  struct Case {
    const char* name;
    size_t decodedSize;
    uint32_t blockSize;
    authoring::BlockPolicy policy;
  } const cases[] = {
      {"5000 small blocks", (5000 << 9) - 77, 512, authoring::BlockPolicy::kSmaller},
      {"raw blocks", (2 << 20) + 1, 64 << 10, authoring::BlockPolicy::kAllRaw},
      {"one block larger than a run", (3 << 20) + 5, 4 << 20,
       authoring::BlockPolicy::kAllCompressed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes decoded = PatternBytes(c.decodedSize, 9);
    Install({EntrySpec::Uncompressed(PatternBytes(100, 3)),
             EntrySpec::Compressed(decoded, c.blockSize, c.policy)});
    const Bytes before = Part();
    const Bytes indexBefore = Index();

    ASSERT_TRUE(view().ExpandEntry(1));

    const size_t copyAt = (before.size() + 255) / 256 * 256;
    const size_t end = (copyAt + c.decodedSize + 255) / 256 * 256;
    const Bytes expected = Cat(Cat(Cat(before, Zeros(copyAt - before.size())), decoded),
                               Zeros(end - copyAt - c.decodedSize));
    EXPECT_TRUE(Part() == expected);
    ExpectOneRecordRewritten(indexBefore, 1, IndexEntry{copyAt, c.decodedSize, c.decodedSize, 0});
    view_.reset();
  }
}

// An index the run may only read (the file is read-only) cannot take the
// copy's record: the part must not grow for a copy the game never reads.
TEST_F(ExpandEntryTest, IndexThatCannotBeRewrittenWritesNothing) {
  InstallCompressedEntry(PatternBytes(300, 5), 1000);
  view_.reset();
  ArchiveIndex readOnly;
  ASSERT_TRUE(readOnly.Load(IndexPath().wstring(), CFile::modeRead | CFile::shareExclusive));
  view_ = std::make_unique<CMIROFile_BIN_ZD3>();
  ASSERT_TRUE(view().Open(PartPath().wstring().c_str(),
                          CFile::modeReadWrite | CFile::shareExclusive, readOnly));
  const Bytes part = Part();
  const Bytes index = Index();
  const IndexEntry entry = view().index().Record(view().GetFirstEntry() + 1);

  EXPECT_FALSE(view().ExpandEntry(1));
  EXPECT_EQ(Part(), part);  // not even the leading fill
  EXPECT_EQ(view().index().Record(view().GetFirstEntry() + 1), entry);
  EXPECT_FALSE(view().index().HasPending());
  EXPECT_EQ(Index(), index);
  view_.reset();
}

TEST_F(ExpandEntryTest, CompressedPartStartIsNeverExpanded) {
  Install({EntrySpec::Compressed(PatternBytes(300, 5), 100),
           EntrySpec::Uncompressed(PatternBytes(100, 3))});
  ASSERT_TRUE(view().IsEntryCompressed(0));
  const Bytes part = Part();
  const Bytes index = Index();
  EXPECT_FALSE(view().ExpandEntry(0));
  EXPECT_EQ(Part(), part);
  EXPECT_EQ(Index(), index);
  EXPECT_TRUE(view().IsEntryCompressed(0));
}

// Beyond 4 GiB the copy goes where a 64-bit offset says, and the index
// stores all 64 bits. The part file is sparse, so this costs no disk space.
TEST_F(ExpandEntryTest, ExpansionBeyond4GiB) {
  const Bytes decoded = PatternBytes(300, 5);
  InstallCompressedEntry(decoded, 1000);
  const uint64_t length = (uint64_t{1} << 32) + 1000;
  {
    const int fd = open(PartPath().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    if (ftruncate(fd, static_cast<off_t>(length)) != 0) {
      close(fd);
      GTEST_SKIP() << "no sparse files of 4 GiB here";
    }
    close(fd);
  }
  // Grown before the view opens it: while it holds the part, only its own
  // writes change the length.
  Reopen();
  const Bytes indexBefore = Index();

  ASSERT_TRUE(view().ExpandEntry(1));

  const uint64_t copyAt = (uint64_t{1} << 32) + 1024;
  EXPECT_EQ(std::filesystem::file_size(PartPath()), copyAt + 512);
  EXPECT_EQ(view().index().Record(view().GetFirstEntry() + 1).offset, copyAt);
  EXPECT_EQ(view().GetEntryOffset(1), copyAt);
  ExpectOneRecordRewritten(indexBefore, 1, IndexEntry{copyAt, 300, 300, 0});

  Bytes landed(300);
  const int fd = open(PartPath().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pread(fd, landed.data(), landed.size(), static_cast<off_t>(copyAt)), 300);
  EXPECT_EQ(landed, decoded);
  // Nothing landed at the truncated position.
  Bytes low(512);
  EXPECT_EQ(pread(fd, low.data(), low.size(), 1024), 512);
  EXPECT_EQ(low, Zeros(512));
  close(fd);
}

// A part view whose file another writer appends to while the entry is
// being decoded (the lock on a part file is only advisory on POSIX).
class PartWithAnotherWriter : public CFile {
 public:
  explicit PartWithAnotherWriter(std::filesystem::path path) : path_(std::move(path)) {}
  uint32_t Read(void* buffer, uint32_t count) override {
    const uint32_t n = CFile::Read(buffer, count);
    if (!appended_) {
      appended_ = true;
      const int fd = open(path_.c_str(), O_WRONLY | O_APPEND);
      const Bytes foreign(100, 0xEE);
      EXPECT_EQ(write(fd, foreign.data(), foreign.size()), 100);
      close(fd);
    }
    return n;
  }

 private:
  std::filesystem::path path_;
  bool appended_ = false;
};

TEST_F(ExpandEntryTest, CopyLandsWhereItsRecordPointsWhateverIsAppendedMeanwhile) {
  const Bytes decoded = PatternBytes(300, 5);
  InstallCompressedEntry(decoded, 1000);
  view_.reset();
  view_ = std::make_unique<CMIROFile_BIN_ZD3>(std::make_unique<PartWithAnotherWriter>(PartPath()));
  ASSERT_TRUE(
      view().Open(PartPath().wstring().c_str(), CFile::modeReadWrite | CFile::shareExclusive));

  ASSERT_TRUE(view().ExpandEntry(1));
  Commit();

  const uint64_t offset = view().GetEntryOffset(1);
  EXPECT_EQ(offset, 1024u);
  EXPECT_EQ(testing_support::ReadIndexRecords(IndexPath())[RecordAt(1) / 32].offset, offset);
  const Bytes part = Part();
  ASSERT_GE(part.size(), offset + decoded.size());
  EXPECT_EQ(Slice(part, offset, decoded.size()), decoded);
}

}  // namespace
