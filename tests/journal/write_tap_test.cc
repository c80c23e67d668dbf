// The after-hash a run gets from its writes as they went out must be the
// one a later run computes by reading the archive back, whatever the
// writes were; and a range written whole, front to back, or never, and
// bytes appended the way expansions append them, must not be read again.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "journal/state_hash.h"
#include "journal/undo_rollback.h"
#include "journal/write_tap.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/bytes.h"

namespace {

using authoring::Bytes;
using authoring::PatternBytes;

// Saved ranges: A and B in part 1, C at the start of part 0, D one index
// record; part 2 has none.
enum Range : size_t { A, B, C, D, kRanges };
// Entries stand in the order of the Range enum, since the expected flags in Case are indexed by
// it. A covers bytes 100 to 199 of part 1 and B bytes 300 to 399, which leaves a gap of 100 bytes
// between them.
constexpr ArchiveRange kShape[kRanges] = {
    {1, 100, 100}, {1, 300, 100}, {0, 0, 50}, {kIndexFileNumber, 32, 32}};
// Length of every file before the writes; whatever lies beyond it counts as growth. It is a
// multiple of 256, so the first expansion of an untouched file needs no leading zeros and its copy
// starts at 512.
constexpr uint64_t kLength = 512;

struct Case {
  const char* what;
  std::function<void(std::array<CFile, kArchiveFileCount>&)> writes;
  // Which ranges' digests are known without reading them back.
  std::array<bool, kRanges> known;
  // Whether every byte the files grew by is known without reading it.
  bool growthKnown = true;
  // The ranges whose saved bytes the tap is given (written in part).
  std::vector<bool> given = {};
};

// Takes an explicit offset, while Append goes through the file's position, so the cases reach the
// tap by both routes.
void Put(CFile& file, uint64_t at, size_t length, uint32_t seed) {
  const Bytes bytes = PatternBytes(length, seed);
  file.WriteAt(at, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Relies on the caller's Seek, or on the position the previous write left behind.
void Append(CFile& file, size_t length, uint32_t seed) {
  const Bytes bytes = PatternBytes(length, seed);
  file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void Zeros(CFile& file, uint64_t count) {
  const Bytes zeros(static_cast<size_t>(count), 0);
  if (count > 0) file.Write(zeros.data(), static_cast<uint32_t>(count));
}

// Appends a copy the way an expansion does: zeros up to a multiple of 256,
// the copy in pieces of `piece` bytes, zeros up to a multiple of 256.
// Returns where the copy starts.
uint64_t Expand(CFile& file, uint64_t length, uint32_t seed, uint64_t piece = 100) {
  const uint64_t end = file.GetLength();
  file.Seek(static_cast<int64_t>(end), CFile::begin);
  // The outer modulo turns a full 256 into 0 when the end is already aligned. An end of 812 gives
  // 812 % 256 = 44, so 212 zeros take the file to 1024.
  Zeros(file, (256 - end % 256) % 256);
  // Rounds the old end up to the offset the zeros have just reached: (812 + 255) / 256 * 256 =
  // 1024.
  const uint64_t start = (end + 255) / 256 * 256;
  // The last piece may be shorter. `piece` must not be 0, or `done` would never advance.
  for (uint64_t done = 0; done < length; done += piece) {
    file.Seek(static_cast<int64_t>(start + done), CFile::begin);
    Append(file, static_cast<size_t>(std::min<uint64_t>(piece, length - done)),
           seed + static_cast<uint32_t>(done));
  }
  // The copy starts on a multiple of 256, so its length alone decides the padding: 300 bytes from
  // 512 end at 812, and 212 zeros bring the file to 1024.
  Zeros(file, (256 - length % 256) % 256);
  return start;
}

// Writes `length` bytes from `at` in pieces of `piece`, in order.
void Overwrite(CFile& file, uint64_t at, uint64_t length, uint32_t seed, uint64_t piece = 64) {
  // One seek is enough here, because each Append leaves the position where the next piece begins.
  // Expand seeks before each piece instead.
  file.Seek(static_cast<int64_t>(at), CFile::begin);
  for (uint64_t done = 0; done < length; done += piece)
    Append(file, static_cast<size_t>(std::min<uint64_t>(piece, length - done)),
           seed + static_cast<uint32_t>(done));
}

// A copy larger than the bytes the tap holds unhashed, and its pieces.
constexpr uint64_t kLargeCopy = WriteTap::kHeldBytes + 300'000;
constexpr uint64_t kLargePiece = 64 * 1024;

// Each case runs on fresh files under both formats. The ranges are digested before the writes, the
// tap watches the writes, and the hash built with its help is compared with one computed without
// it. Digests and growth are then checked separately, since equal hashes alone don't show that
// reading back was avoided.
TEST(WriteTap, AfterHashFromWritesEqualsTheOneReadBack) {
  using Files = std::array<CFile, kArchiveFileCount>;
  const std::vector<Case> cases = {
      {"nothing written", [](Files&) {}, {true, true, true, true}},
      {"A rewritten in one write",
       [](Files& f) { Put(f[1], 100, 100, 1); },
       {true, true, true, true}},
      {"A rewritten in three pieces, in order, through the position",
       [](Files& f) {
         // The three appends add up to 10 + 60 + 30 = 100 bytes and so cover A exactly.
         f[1].Seek(100, CFile::begin);
         Append(f[1], 10, 2);
         Append(f[1], 60, 3);
         Append(f[1], 30, 4);
       },
       {true, true, true, true}},
      {"A written in its middle",
       [](Files& f) { Put(f[1], 120, 50, 5); },
       {false, true, true, true}},
      {"A rewritten whole, then in part",
       [](Files& f) {
         Put(f[1], 100, 100, 6);
         Put(f[1], 150, 10, 7);
       },
       {false, true, true, true}},
      {"A written in part, then whole again",
       [](Files& f) {
         // The second write starts again at A's first byte and covers all of it, so the partial
         // write before it no longer matters.
         Put(f[1], 100, 40, 8);
         Put(f[1], 100, 100, 9);
       },
       {true, true, true, true}},
      {"A's second half first",
       [](Files& f) {
         // Every byte of A is written, but not front to back, so its digest is expected to be
         // unknown.
         Put(f[1], 150, 50, 10);
         Put(f[1], 100, 50, 11);
       },
       {false, true, true, true}},
      {"one write across A's end and B's start",
       [](Files& f) { Put(f[1], 150, 200, 12); },
       {false, false, true, true}},
      {"one write over A, the gap and B",
       [](Files& f) { Put(f[1], 90, 320, 13); },
       {true, true, true, true}},
      {"a read between the seek and the write",
       [](Files& f) {
         // The read moves the position to 110, so the 90 bytes appended cover 110 to 199 and A's
         // first ten bytes are never written.
         uint8_t skip[10];
         f[1].Seek(100, CFile::begin);
         f[1].ReadExactly(skip, sizeof skip);
         Append(f[1], 90, 14);
       },
       {false, true, true, true}},
      {"B cut and grown back",
       [](Files& f) {
         // The cut at 350 drops the second half of B, and growing the file again does not bring
         // those bytes back. A ends at 200, below the cut, and stays known.
         f[1].SetLength(350);
         f[1].SetLength(kLength);
       },
       {true, false, true, true}},
      {"C rewritten, then part 0 grown",
       [](Files& f) {
         Put(f[0], 0, 50, 15);
         f[0].Seek(kLength, CFile::begin);
         Append(f[0], 300, 16);
       },
       {true, true, true, true}},
      {"the index record rewritten",
       [](Files& f) { Put(f[kIndexFileNumber], 32, 32, 17); },
       {true, true, true, true}},
      {"part 2, which holds no range, written and grown",
       [](Files& f) { Put(f[2], 400, 300, 18); },
       {true, true, true, true}},
      {"two expansions, each overwritten whole by its record",
       [](Files& f) {
         // The first copy fills 512 to 811 and is padded to 1024, where the second one starts.
         const uint64_t a = Expand(f[1], 300, 20);
         Overwrite(f[1], a, 300, 21);
         const uint64_t b = Expand(f[1], 50, 22);
         Overwrite(f[1], b, 50, 23);
       },
       {true, true, true, true}},
      {"a copy of many pieces, overwritten whole",
       [](Files& f) {
         // The copy goes out in pieces of 100 bytes and the record in pieces of 64, so their
         // boundaries mostly differ.
         const uint64_t a = Expand(f[1], 20'000, 24);
         Overwrite(f[1], a, 20'000, 25);
       },
       {true, true, true, true}},
      {"an expansion its record overwrites in part",
       [](Files& f) {
         const uint64_t a = Expand(f[1], 300, 26);
         Overwrite(f[1], a + 10, 100, 27);
       },
       {true, true, true, true}},
      {"a motion record written into an expansion's copy",
       [](Files& f) {
         const uint64_t a = Expand(f[1], 50'000, 40);
         Overwrite(f[1], a + 4'096, 33'792, 41);
       },
       {true, true, true, true}},
      {"a record into its copy, then copies behind it, each written in one piece",
       [](Files& f) {
         // The record leaves the copy's first 16 bytes and its last 34320 - 16 - 33792 = 512 bytes
         // as they were copied.
         const uint64_t a = Expand(f[2], 34320, 60, 34320);
         Put(f[2], a + 16, 33792, 61);
         for (int k = 0; k < 5; ++k) {
           const uint64_t b = Expand(f[2], 34320, 62 + k, 34320);
           Overwrite(f[2], b, 34320, 70 + k, 34320);
         }
       },
       {true, true, true, true}},
      {"copies behind, then a motion record written into an early one",
       [](Files& f) {
         std::vector<uint64_t> copies;
         for (int k = 0; k < 60; ++k) {
           copies.push_back(Expand(f[2], 34320, 80 + k, 34320));
           Overwrite(f[2], copies.back(), 34320, 160 + k, 34320);
         }
         // Both writes go back into copies that many later ones already follow, so the growth is
         // not expected to be known in full.
         Overwrite(f[2], copies[3] + 16, 33792, 240);
         Overwrite(f[2], copies[40] + 16, 33792, 241);
         const uint64_t b = Expand(f[2], 34320, 242, 34320);
         Overwrite(f[2], b, 34320, 243, 34320);
       },
       {true, true, true, true},
       false},
      {"a large copy rewritten from its start with one piece left out",
       [](Files& f) {
         const uint64_t a = Expand(f[1], 3 * kLargeCopy, 56, kLargePiece);
         // Rewrites pieces 0 to 4. The next call resumes at piece 6, so piece 5 keeps its copied
         // bytes, and the last one goes back to 100 bytes into piece 6.
         Overwrite(f[1], a, 5 * kLargePiece, 57, kLargePiece);
         Overwrite(f[1], a + 6 * kLargePiece, 2 * kLargePiece + 100, 58, kLargePiece);
         Overwrite(f[1], a + 6 * kLargePiece + 100, 5'000, 59);
       },
       {true, true, true, true},
       false},
      {"a write from inside a copy on past the file's end",
       [](Files& f) {
         // The write runs from 712 to 1311, across the copy's end at 812, the zeros behind it and
         // the file's end at 1024.
         const uint64_t a = Expand(f[1], 300, 42);
         Overwrite(f[1], a + 200, 600, 43);
       },
       {true, true, true, true}},
      {"an earlier copy overwritten again after a later expansion",
       [](Files& f) {
         const uint64_t a = Expand(f[1], 300, 28);
         Overwrite(f[1], a, 300, 29);
         const uint64_t b = Expand(f[1], 300, 30);
         Overwrite(f[1], b, 300, 31);
         Overwrite(f[1], a, 300, 32);
       },
       {true, true, true, true}},
      {"a copy larger than the held bytes, overwritten whole",
       [](Files& f) {
         const uint64_t a = Expand(f[1], kLargeCopy, 44, kLargePiece);
         Overwrite(f[1], a, kLargeCopy, 45, kLargePiece);
       },
       {true, true, true, true}},
      {"a copy larger than the held bytes, written into near its end",
       [](Files& f) {
         const uint64_t a = Expand(f[1], kLargeCopy, 46, kLargePiece);
         Overwrite(f[1], a + kLargeCopy - 50'000, 33'792, 47);
       },
       {true, true, true, true}},
      {"a copy larger than the held bytes, written into at its start",
       [](Files& f) {
         // These bytes lie within the first 300,000 of the copy, the amount by which it exceeds
         // kHeldBytes. The case above writes near the end instead and keeps the growth known.
         const uint64_t a = Expand(f[1], kLargeCopy, 48, kLargePiece);
         Overwrite(f[1], a + 1'000, 33'792, 49);
       },
       {true, true, true, true},
       false},
      {"a large copy written into at its start, then grown on",
       [](Files& f) {
         const uint64_t a = Expand(f[1], kLargeCopy, 50, kLargePiece);
         Overwrite(f[1], a, 1'000, 51);
         Expand(f[1], 300, 52);
       },
       {true, true, true, true},
       false},
      {"an expansion cut back, then made again",
       [](Files& f) {
         const uint64_t end = f[1].GetLength();
         Expand(f[1], 300, 33);
         // Back to the old end of 512, so the second expansion starts at the same offset as the
         // first, with other bytes and a shorter length.
         f[1].SetLength(end);
         const uint64_t a = Expand(f[1], 200, 34);
         Overwrite(f[1], a, 200, 35);
       },
       {true, true, true, true}},
      {"a write past the end, over a hole",
       [](Files& f) { Put(f[3], kLength + 1000, 10, 36); },
       {true, true, true, true}},
      {"grown by a length alone, then written at the end",
       [](Files& f) {
         // The 300 new bytes come from no write the tap could see, and the next write begins
         // exactly at the new end, 812.
         f[3].SetLength(kLength + 300);
         Put(f[3], kLength + 300, 10, 37);
       },
       {true, true, true, true}},
      {"grown bytes cut into at no write's start",
       [](Files& f) {
         Expand(f[1], 300, 38);
         f[1].SetLength(kLength + 100);
       },
       {true, true, true, true}},
      {"a large copy cut into at no write's start",
       [](Files& f) {
         Expand(f[1], kLargeCopy, 53, kLargePiece);
         // The cut falls inside the first 64 KiB piece, so only part of a single write remains,
         // and the next write continues from there.
         f[1].SetLength(kLength + 1'000);
         Put(f[1], kLength + 1'000, 10, 54);
       },
       {true, true, true, true},
       false},
      // Given the saved bytes, a range follows any writes into it.
      {"given its bytes, a range written in part, out of order, and again",
       [](Files& f) {
         Put(f[1], 150, 20, 55);
         Put(f[1], 110, 30, 56);
         Put(f[1], 90, 20, 57);  // from before the range into it
         Put(f[1], 160, 5, 58);
       },
       {true, true, true, true},
       true,
       {true, false, false, false}},
      {"given its bytes, a range written in part, then cut into",
       [](Files& f) {
         // The saved bytes let the tap follow the partial write, but the cut at 350 removes half
         // of the range itself, so B is unknown all the same.
         Put(f[1], 300, 10, 59);
         f[1].SetLength(350);
       },
       {true, false, true, true},
       true,
       {false, true, false, false}},
  };
  // Format 4 hashes the growth in chunks: what format 3 cannot follow
  // costs a read of the chunks it meets only.
  for (const uint32_t version :
       {undo_layout::kFormatVersionXxh128, undo_layout::kFormatVersionPatchAtEnd})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", format " + std::to_string(version));
      // Declared before the files, so it is destroyed after them and the directory is removed only
      // once they are closed.
      testing_support::TempDir dir;
      Files files;
      ArchiveFileSet set{};
      RecordShape shape;
      shape.version = version;
      shape.ranges.assign(std::begin(kShape), std::end(kShape));
      std::array<Bytes, kArchiveFileCount> pristine;
      for (unsigned f = 0; f < kArchiveFileCount; ++f) {
        pristine[f] = PatternBytes(kLength, 100 + f);
        const auto path = dir.path() / ("file" + std::to_string(f));
        authoring::WriteFile(path, pristine[f]);
        ASSERT_TRUE(
            files[f].Open(path.wstring().c_str(), CFile::modeReadWrite | CFile::shareExclusive));
        set[f] = &files[f];
        shape.lengths[f] = kLength;
      }
      StateHasher before(shape.version, shape.lengths);
      // Has to precede the ranges, as it selects those whose bytes are kept while they pass
      // through. Most cases give an empty list.
      before.KeepBytes(c.given);
      // Fed in the order of shape.ranges, so that digest r belongs to range r, and from memory, so
      // the files are not touched before the watch.
      for (const ArchiveRange& r : shape.ranges) {
        before.BeginRange(r.length);
        before.RangeBytes(pristine[r.file].data() + r.offset, r.length);
        before.EndRange();
      }
      WriteTap tap(shape, before.rangeDigests(), before.TakeKeptBytes());
      tap.Watch(set);
      c.writes(files);
      tap.Stop();
      // Writes after the watch are not the run's.
      Put(files[3], 0, 8, 19);
      // The left side may use what the tap knows; the right side has only the files to go by.
      EXPECT_EQ(ArchiveStateHash(shape, set, &tap), ArchiveStateHash(shape, set));
      for (size_t r = 0; r < kRanges; ++r)
        EXPECT_EQ(tap.DigestOf(r) != nullptr, c.known[r]) << "range " << r;
      bool growthKnown = true;
      uint64_t readBack = 0;
      for (unsigned f = 0; f < kArchiveFileCount; ++f) {
        const uint64_t now = files[f].GetLength();
        // A file that did not grow has nothing to count, and skipping it keeps the unsigned `now -
        // kLength` from wrapping around.
        if (now <= kLength) continue;
        const auto tail = tap.TailOf(f, now);
        growthKnown = growthKnown && tail != nullptr && tail->held == now - kLength;
        // Without a tail the whole growth must be read. With one, it is the part not held plus the
        // held bytes whose hash state was forgotten. Growth of 512 with all 512 held and none
        // forgotten gives 0.
        readBack += tail == nullptr
                        ? now - kLength
                        : now - kLength - tail->held + tail->hash.ForgottenBytes(now - kLength);
      }
      if (!TailInChunks(version)) {
        EXPECT_EQ(growthKnown, c.growthKnown);
      } else if (c.growthKnown) {
        EXPECT_EQ(readBack, 0u);
      } else {
        // The limit applies to the sum over all files, not to each file.
        EXPECT_LE(readBack, 2 * undo_layout::kTailChunkLength);
      }
    }
}

}  // namespace

// Random runs of the writes a patch run makes at the end of a part
// (copies, records over them in part or whole, in pieces or not, cuts),
// each checked against the after-hash read back.
TEST(WriteTap, RandomWritesIntoTheGrowthAreFollowedExactly) {
  for (const uint32_t version :
       {undo_layout::kFormatVersionXxh128, undo_layout::kFormatVersionPatchAtEnd}) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", format " + std::to_string(version));
      // The seed starts at 1 and the multiplier is odd, so the state is never 0, a value the
      // shifts and xors below could not leave.
      uint64_t state = seed * 0x9E3779B97F4A7C15ull;
      // Returns a value from 0 to below - 1. `below` must not be 0, which is why lengths and piece
      // sizes are drawn as 1 + next(...).
      const auto next = [&state](uint64_t below) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state % below;
      };
      testing_support::TempDir dir;
      std::array<CFile, kArchiveFileCount> files;
      ArchiveFileSet set{};
      RecordShape shape;
      shape.version = version;
      for (unsigned f = 0; f < kArchiveFileCount; ++f) {
        const auto path = dir.path() / ("file" + std::to_string(f));
        authoring::WriteFile(path, PatternBytes(kLength, 100 + f));
        ASSERT_TRUE(
            files[f].Open(path.wstring().c_str(), CFile::modeReadWrite | CFile::shareExclusive));
        set[f] = &files[f];
        shape.lengths[f] = kLength;
      }
      StateHasher before(shape.version, shape.lengths);
      // The shape has no ranges here, so only the growth is put to the test.
      WriteTap tap(shape, before.rangeDigests());
      tap.Watch(set);
      CFile& part = files[1];
      std::vector<std::pair<uint64_t, uint64_t>> copies;
      for (int op = 0; op < 30; ++op) {
        const uint32_t data = seed * 1000 + static_cast<uint32_t>(op);
        const uint64_t choice = next(10);
        // With no copy left to pick from, an expansion is forced; otherwise next(copies.size())
        // would divide by zero. Of ten draws, four expand, four overwrite, one sets the length and
        // one writes at or past the end.
        if (copies.empty() || choice < 4) {
          const uint64_t length = 1 + next(next(2) == 0 ? 40'000 : 400'000);
          copies.emplace_back(Expand(part, length, data, 1 + next(70'000)), length);
        } else if (choice < 8) {
          const auto [at, length] = copies[next(copies.size())];
          // Half of the records start at the copy's first byte. `from` stays below `length`, so at
          // least one byte is left to write.
          const uint64_t from = next(2) == 0 ? 0 : next(length);
          Overwrite(part, at + from, 1 + next(length - from), data, 1 + next(70'000));
        } else if (choice < 9) {
          const auto [at, length] = copies[next(copies.size())];
          // A copy that was cut keeps its old length in the list, so a later record may run past
          // the file's end, and a later draw here may grow the file instead of cutting it.
          part.SetLength(at + next(length));
          // Drops copies that now start at or beyond the end, as nothing of them is left.
          copies.erase(std::remove_if(copies.begin(), copies.end(),
                                      [&](const auto& c) { return c.first >= part.GetLength(); }),
                       copies.end());
        } else {
          // An offset of up to 299 past the end leaves a hole; an offset of 0 appends directly.
          Put(part, part.GetLength() + next(300), 1 + next(5'000), data);
        }
      }
      tap.Stop();
      EXPECT_EQ(ArchiveStateHash(shape, set, &tap), ArchiveStateHash(shape, set));
    }
  }
}
