// The after-hash a run gets from its writes as they went out must be the
// one a later run computes by reading the archive back, whatever the
// writes were; and a range written whole, front to back, or never, must
// not be read again.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "archive/state_hash.h"
#include "archive/undo_rollback.h"
#include "archive/write_tap.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/bytes.h"

namespace {

using authoring::Bytes;
using authoring::PatternBytes;

// Saved ranges: A and B in part 1, C at the start of part 0, D one index
// record; part 2 has none.
enum Range : size_t { A, B, C, D, kRanges };
// Each entry is file, offset, length, in the order of Range, so the index of a digest is the index
// of its range. A covers bytes 100 to 199 of part 1 and B bytes 300 to 399, which leaves a gap of
// 100 bytes that belongs to no range.
constexpr ArchiveRange kShape[kRanges] = {
    {1, 100, 100}, {1, 300, 100}, {0, 0, 50}, {kIndexFileNumber, 32, 32}};
constexpr uint64_t kLength = 512;

struct Case {
  const char* what;
  std::function<void(std::array<CFile, kArchiveFileCount>&)> writes;
  // Which ranges' digests are known without reading them back.
  std::array<bool, kRanges> known;
};

// Writes at a given offset. The seeds 1 to 19 used here stay apart from the 100 + f of the
// original contents, so a rewrite does not repeat its file's own pattern.
void Put(CFile& file, uint64_t at, size_t length, uint32_t seed) {
  const Bytes bytes = PatternBytes(length, seed);
  file.WriteAt(at, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Writes at the current position, so the caller has to seek first; calls in a row continue one
// another.
void Append(CFile& file, size_t length, uint32_t seed) {
  const Bytes bytes = PatternBytes(length, seed);
  file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

TEST(WriteTap, AfterHashFromWritesEqualsTheOneReadBack) {
  using Files = std::array<CFile, kArchiveFileCount>;
  const std::vector<Case> cases = {
      {"nothing written", [](Files&) {}, {true, true, true, true}},
      {"A rewritten in one write", [](Files& f) { Put(f[1], 100, 100, 1); }, {true, true, true, true}},
      {"A rewritten in three pieces, in order, through the position",
       [](Files& f) {
         // 10 + 60 + 30 bytes fill 100 to 199 without a gap, so the pieces can be hashed as they
         // go out.
         f[1].Seek(100, CFile::begin);
         Append(f[1], 10, 2);
         Append(f[1], 60, 3);
         Append(f[1], 30, 4);
       },
       {true, true, true, true}},
      {"A written in its middle", [](Files& f) { Put(f[1], 120, 50, 5); }, {false, true, true, true}},
      {"A rewritten whole, then in part", [](Files& f) {
         // The second write changes bytes 150 to 159 after the whole of A went by, so the digest
         // taken from the first write no longer holds.
         Put(f[1], 100, 100, 6);
         Put(f[1], 150, 10, 7);
       }, {false, true, true, true}},
      {"A written in part, then whole again", [](Files& f) {
         // The second write begins again at A's first byte and reaches its last, so what the
         // partial write left behind no longer matters.
         Put(f[1], 100, 40, 8);
         Put(f[1], 100, 100, 9);
       }, {true, true, true, true}},
      {"A's second half first", [](Files& f) {
         // Bytes 150 to 199 go out before 100 to 149, and a digest needs its bytes front to back.
         Put(f[1], 150, 50, 10);
         Put(f[1], 100, 50, 11);
       }, {false, true, true, true}},
      {"one write across A's end and B's start", [](Files& f) { Put(f[1], 150, 200, 12); },
       {false, false, true, true}},
      {"one write over A, the gap and B", [](Files& f) { Put(f[1], 90, 320, 13); },
       {true, true, true, true}},
      {"a read between the seek and the write", [](Files& f) {
         // The read moves the position from 100 to 110, so the write covers only 110 to 199 and
         // A's first ten bytes never go out.
         uint8_t skip[10];
         f[1].Seek(100, CFile::begin);
         f[1].ReadExactly(skip, sizeof skip);
         Append(f[1], 90, 14);
       }, {false, true, true, true}},
      {"B cut and grown back", [](Files& f) {
         // The cut at 350 takes B's second half, and growing the file does not bring those bytes
         // back. A ends at 200, below the cut, and stays known.
         f[1].SetLength(350);
         f[1].SetLength(kLength);
       }, {true, false, true, true}},
      {"C rewritten, then part 0 grown", [](Files& f) {
         Put(f[0], 0, 50, 15);
         f[0].Seek(kLength, CFile::begin);
         Append(f[0], 300, 16);
       }, {true, true, true, true}},
      {"the index record rewritten", [](Files& f) { Put(f[kIndexFileNumber], 32, 32, 17); },
       {true, true, true, true}},
      {"part 2, which holds no range, written and grown", [](Files& f) { Put(f[2], 400, 300, 18); },
       {true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Locals are destroyed in reverse order, so the files go before the folder that holds them.
    testing_support::TempDir dir;
    Files files;
    ArchiveFileSet set{};
    RecordShape shape;
    shape.version = undo_layout::kFormatVersionXxh128;
    shape.ranges.assign(std::begin(kShape), std::end(kShape));
    std::array<Bytes, kArchiveFileCount> pristine;
    for (unsigned f = 0; f < kArchiveFileCount; ++f) {
      pristine[f] = PatternBytes(kLength, 100 + f);
      const auto path = dir.path() / ("file" + std::to_string(f));
      authoring::WriteFile(path, pristine[f]);
      ASSERT_TRUE(files[f].Open(path.wstring().c_str(), CFile::modeReadWrite | CFile::shareExclusive));
      set[f] = &files[f];
      shape.lengths[f] = kLength;
    }
    // Digests of the ranges as they stand before any write. The tap starts from them, which is how
    // a range that is never written is known without a read.
    StateHasher before(shape.version, shape.lengths);
    for (const ArchiveRange& r : shape.ranges) {
      before.BeginRange(r.length);
      before.RangeBytes(pristine[r.file].data() + r.offset, r.length);
      before.EndRange();
    }
    WriteTap tap(shape, before.rangeDigests());
    tap.Watch(set);
    c.writes(files);
    tap.Stop();
    // Writes after the watch are not the run's.
    Put(files[3], 0, 8, 19);
    // The first hash may take digests from the tap, the second has only the files to go by.
    EXPECT_EQ(ArchiveStateHash(shape, set, &tap), ArchiveStateHash(shape, set));
    // Checked both ways: a missing digest would cost a needless read, and one too many would be a
    // digest the writes do not vouch for.
    for (size_t r = 0; r < kRanges; ++r)
      EXPECT_EQ(tap.DigestOf(r) != nullptr, c.known[r]) << "range " << r;
  }
}

}  // namespace
