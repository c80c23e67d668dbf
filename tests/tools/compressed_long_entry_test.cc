// Long block-compressed entries, compared and encoded block by block
// through their block table: the payload is the very bytes of the same
// change held whole, and a broken block table is named, never read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hash/little_endian.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/bytes.h"
#include "tools/authoring/installation.h"
#include "tools/authoring/payload_builder.h"
#include "tools/common/tool_error.h"
#include "tools/patch-builder/folder_diff.h"

namespace {

using authoring::Bytes;
using authoring::EntrySpec;

// Text that deflate shrinks, with a stretch of noise that it does not:
// blocks of both kinds, compressed and stored as they are.
Bytes Content(size_t length, uint32_t seed) {
  // The extra 64 bytes keep the noise from being empty for a short length, so the modulo by its
  // size below stays defined.
  const Bytes noise = authoring::PatternBytes(length / 8 + 64, seed);
  Bytes out;
  // Whole words are appended until the length is reached or passed; the resize then cuts the last
  // one short.
  for (size_t k = 0; out.size() < length; ++k) {
    const std::string word = "bone" + std::to_string(noise[k % noise.size()] % 37) + " ";
    out.insert(out.end(), word.begin(), word.end());
  }
  out.resize(length);
  const Bytes raw = authoring::PatternBytes(100000, seed + 1);
  // The noise is written over the text from the middle on, so the length must be at least about
  // 200000 or the copy runs past the end. Its 100000 bytes span at least three whole blocks of
  // kBlock.
  std::copy(raw.begin(), raw.end(), out.begin() + static_cast<ptrdiff_t>(length / 2));
  return out;
}

// Not a divisor of the comparison's or the delta's 4 MiB pieces, so that
// blocks straddle both.
constexpr uint32_t kBlock = 0x5000;
constexpr unsigned kPart = 1;
constexpr uint32_t kEntry = 7;
// Past the length up to which an entry is held whole, so the comparison has to read it in pieces.
const size_t kLength = authoring::kSourcedRecordLength + 5000;

EntrySpec Stored(const Bytes& bytes, uint32_t blockSize) {
  return blockSize == 0 ? EntrySpec::Uncompressed(bytes) : EntrySpec::Compressed(bytes, blockSize);
}

// Writes the original folder `a` and the modified folder `b` of `dir`.
void WriteFolders(const std::filesystem::path& dir, const EntrySpec& before,
                  const EntrySpec& after) {
  // One installation is written twice with a single entry swapped in between, so the folders
  // differ in that entry alone and the comparison should yield one record.
  authoring::Installation inst = authoring::Installation::WithCounts(authoring::kReferenceCounts);
  inst.parts[kPart][kEntry] = before;
  std::filesystem::create_directories(dir / "a");
  inst.Write(dir / "a");
  inst.parts[kPart][kEntry] = after;
  std::filesystem::create_directories(dir / "b");
  inst.Write(dir / "b");
}

Bytes Build(std::vector<authoring::PayloadRecord> records, unsigned threads) {
  authoring::Payload payload;
  payload.records = std::move(records);
  payload.threads = threads;
  return payload.Build(4096);
}

std::vector<authoring::PayloadRecord> FromFolders(const std::filesystem::path& dir,
                                                  unsigned threads) {
  // Both folder objects are gone before the caller builds the payload, so a record that reads its
  // bytes later must not depend on them.
  GameFolder original(dir / "a"), modified(dir / "b");
  std::vector<authoring::PayloadRecord> found;
  RecordsFromFolders(
      original, modified, 1, 4096,
      [&](authoring::PayloadRecord&& r) { found.push_back(std::move(r)); }, threads);
  return found;
}

TEST(CompressedLongEntries, ReadInPiecesMakeThePayloadOfTheEntryHeldWhole) {
  const Bytes base = Content(kLength, 1);
  // XOR with a nonzero value changes the byte whatever it was; an offset listed twice would
  // restore it.
  const auto flipped = [&](std::vector<size_t> at) {
    Bytes b = base;
    for (size_t k : at) b[k] ^= 0x21;
    return b;
  };
  // Overwrites offsets 20440 to 20519: the last 40 bytes of block 0 and the first 40 of block 1.
  // The text there holds no 'x', so all 80 bytes differ.
  Bytes acrossBoundary = base;
  for (size_t k = kBlock - 40; k < kBlock + 40; ++k) acrossBoundary[k] = 'x';
  Bytes longer = base;
  longer.insert(longer.end(), 777, 'y');
  struct Case {
    const char* name;
    Bytes after;
    uint32_t beforeBlock, afterBlock;  // 0: stored plain
  };
  // With unlike block sizes the same offset falls in different blocks: kBlock * 7 + 1 is 143361,
  // which is byte 1 of block 7 at 0x5000 but byte 12289 of block 8 at 0x4000.
  const Case cases[] = {
      {"a change across a block boundary", acrossBoundary, kBlock, kBlock},
      {"the first and the last block changed", flipped({0, kLength - 1}), kBlock, kBlock},
      {"changes in many blocks, by another block size", flipped({3, kBlock * 7 + 1, kLength / 2}),
       kBlock, 0x4000},
      {"plain in the original, compressed in the modified", flipped({kLength / 3}), 0, kBlock},
      {"compressed in the original, plain in the modified", flipped({kLength / 3}), kBlock, 0},
      {"longer in the modified folder", longer, kBlock, kBlock},
      {"blocks too large to read one at a time, held whole", flipped({5, kLength - 9}), kBlock,
       6u << 20},
  };
  // Encoded once, because all but one of the cases start from this form of the base.
  const EntrySpec baseInBlocks = Stored(base, kBlock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    WriteFolders(dir.path(), c.beforeBlock == kBlock ? baseInBlocks : Stored(base, c.beforeBlock),
                 Stored(c.after, c.afterBlock));

    // The expected record is made by hand from decoded bytes, so how either folder stores the
    // entry must not show in it. The base bytes are given only when the length is unchanged; a
    // resized entry carries just the base's digest.
    authoring::PayloadRecord whole{kPart, kEntry, PATCH_TYPE_DATA, {}};
    whole.data = c.after;
    whole.base = Sha256Of(base.data(), base.size());
    whole.resize = c.after.size() != base.size();
    if (!whole.resize) whole.baseData = base;
    std::vector<authoring::PayloadRecord> held;
    held.push_back(whole);
    const Bytes expected = Build(std::move(held), 1);

    // Read in pieces on several threads at once, against the whole on one.
    std::vector<authoring::PayloadRecord> found = FromFolders(dir.path(), 3);
    // Fatal, since the lines below index the first record.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].base, whole.base);
    EXPECT_EQ(found[0].resize, whole.resize);
    const Bytes payload = Build(std::move(found), 3);
    // Compared as a plain bool so that a mismatch prints the two sizes instead of megabytes of
    // bytes.
    EXPECT_TRUE(payload == expected) << payload.size() << " against " << expected.size();
  }
}

TEST(CompressedLongEntries, ABrokenBlockTableIsNamedAndNothingIsBuilt) {
  const Bytes base = Content(kLength, 2);
  Bytes after = base;
  after[kLength / 2] ^= 1;
  // Rounded up, so a partial last block counts: 20481 bytes would take 2 blocks.
  const uint64_t blocks = (kLength + kBlock - 1) / kBlock;
  // The table is three 32-bit words, with the block size at 0 and the block count at 4, then one
  // stored size per block from offset 12.
  const uint32_t tableEnd = static_cast<uint32_t>(12 + 4 * blocks);
  // The first block starts at the next multiple of 128: a table ending at 132 puts it at 256.
  const uint32_t firstBlock = (tableEnd + 127) / 128 * 128;
  struct Case {
    const char* name;
    bool inOriginal;
    std::vector<std::pair<size_t, uint32_t>> words;  // written over the stored bytes
  };
  // Each case breaks one thing and leaves the rest plausible. A block size of 1 with kLength
  // blocks still covers the entry exactly, so only the table's own length, over 4 * kLength bytes,
  // gives it away. The last case leaves the table intact and damages bytes inside the first
  // block's stream, which shows only on decoding.
  const Case cases[] = {
      {"a block count that does not cover the entry",
       true,
       {{4, static_cast<uint32_t>(blocks - 1)}}},
      {"a block size of 0", false, {{0, 0}}},
      {"a table that runs past the stored bytes",
       true,
       {{0, 1}, {4, static_cast<uint32_t>(kLength)}}},
      {"the last block running past the stored bytes",
       false,
       {{12 + 4 * (blocks - 1), 0x7fffffff}}},
      {"a middle block of 2 stored bytes", true, {{12 + 4 * (blocks / 2), 2}}},
      {"the first block's stream does not decode",
       false,
       {{firstBlock + 20, 0x5a5a5a5a}, {firstBlock + 40, 0xa5a5a5a5}}},
  };
  const EntrySpec intact = EntrySpec::Compressed(base, kBlock);
  const EntrySpec intactModified = EntrySpec::Compressed(after, kBlock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    // Fresh copies for each case, so that damage from one does not carry into the next.
    EntrySpec before = intact, modified = intactModified;
    for (const auto& [at, value] : c.words)
      StoreLe32((c.inOriginal ? before : modified).stored.data() + at, value);
    WriteFolders(dir.path(), before, modified);
    // The comparison itself must throw, before any payload is built; returning normally is the
    // failure.
    try {
      FromFolders(dir.path(), 3);
      ADD_FAILURE() << "built a record of a broken entry";
    } catch (const ToolError& e) {
      // The message has to blame the folder that was damaged, which is why the cases break either
      // side.
      EXPECT_THAT(e.what(),
                  testing::HasSubstr(std::string("LINKDATA1.BIN entry 7 does not decode in the ") +
                                     (c.inOriginal ? "original" : "modified") + " folder"));
    }
  }
}

}  // namespace
