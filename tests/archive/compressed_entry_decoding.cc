// Decoding of whole block-compressed entries in memory, built once against
// each block inflation backend.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "archive/block_inflate.h"
#include "archive/compressed_entry.h"
#include "tests/support/compressed_layout.h"

namespace {

using authoring::Bytes;
using authoring::PatternBytes;
using testing_support::CompressedBlock;
using testing_support::CompressedLayout;

Bytes Slice(const Bytes& b, size_t from, size_t length) {
  return Bytes(b.begin() + from, b.begin() + from + length);
}

// A layout of `decoded` cut into blocks of `blockSize`, each block raw or
// compressed as `compress(k)` says.
CompressedLayout Layout(const Bytes& decoded, uint32_t blockSize,
                        const std::function<bool(size_t)>& compress) {
  CompressedLayout l;
  l.blockSize = blockSize;
  for (size_t at = 0, k = 0; at < decoded.size(); at += blockSize, ++k) {
    const Bytes plain = Slice(decoded, at, std::min<size_t>(blockSize, decoded.size() - at));
    l.blocks.push_back(compress(k) ? CompressedBlock(plain) : plain);
  }
  l.blockCount = static_cast<uint32_t>(l.blocks.size());
  return l;
}

bool All(size_t) { return true; }
bool None(size_t) { return false; }

struct Case {
  std::string name;
  Bytes stored;
  uint32_t decodedSize;
  bool ok;
  Bytes expected;  // the decoded bytes when ok
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const Bytes data = PatternBytes(1000, 1);

  {
    // 250 bytes in blocks of 100; block 0 a
    // 60-byte compressed block, blocks 1 and 2 raw, at 128, 256 and 384.
    Bytes decoded(100, 'x');
    const Bytes rest = PatternBytes(150, 2);
    decoded.insert(decoded.end(), rest.begin(), rest.end());
    Bytes block0 = CompressedBlock(Slice(decoded, 0, 100));
    EXPECT_LE(block0.size(), 60u);
    block0.resize(60, 0xAB);  // trailing bytes after the stream do not count
    CompressedLayout l;
    l.blockSize = 100;
    l.blockCount = 3;
    l.blocks = {block0, Slice(decoded, 100, 100), Slice(decoded, 200, 50)};
    EXPECT_EQ(l.BlockPositions(), (std::vector<size_t>{128, 256, 384}));
    const Bytes stored = l.Assemble();
    EXPECT_EQ(stored.size(), 434u);
    cases.push_back({"250 bytes, one compressed and two raw blocks", stored, 250, true, decoded});
  }
  for (uint32_t n : {29u, 30u}) {
    // 29 blocks end the table at 128; 30 push block 0 to 256. Garbage in
    // the gaps shows any block read from the wrong place.
    const Bytes decoded = PatternBytes(n * 8, n);
    CompressedLayout l = Layout(decoded, 8, None);
    l.gapFill = 0xA5;
    EXPECT_EQ(l.BlockPositions()[0], n == 29 ? 128u : 256u);
    cases.push_back({std::to_string(n) + " raw blocks", l.Assemble(), n * 8, true, decoded});
  }
  cases.push_back({"all blocks compressed", Layout(data, 256, All).Assemble(), 1000, true, data});
  cases.push_back({"mixed blocks, short raw last block",
                   Layout(data, 300, [](size_t k) { return k % 2 == 0; }).Assemble(), 1000, true,
                   data});
  {
    // A block whose stored length equals its decoded length is raw, even
    // when its bytes form a valid zlib stream.
    const Bytes stream = authoring::ZlibCompress(PatternBytes(500, 3));
    CompressedLayout l;
    l.blockSize = static_cast<uint32_t>(stream.size());
    l.blockCount = 1;
    l.blocks = {stream};
    cases.push_back({"raw block that looks like a zlib stream", l.Assemble(),
                     static_cast<uint32_t>(stream.size()), true, stream});
  }
  {
    CompressedLayout l = Layout(data, 400, All);
    l.blocks[1] = CompressedBlock(Slice(data, 400, 400), Bytes(37, 0x5C));
    cases.push_back({"bytes after a block's stream", l.Assemble(), 1000, true, data});
  }
  {
    // Header word 8, skipped words and gaps are never read.
    CompressedLayout l = Layout(data, 400, All);
    l.unreadWord = 0xDEADBEEF;
    l.gapFill = 0xCC;
    for (size_t k = 0; k < l.blocks.size(); ++k) l.blocks[k][0] = l.blocks[k][3] = 0xFF;
    cases.push_back({"ignored bytes", l.Assemble(), 1000, true, data});
  }
  {
    CompressedLayout l;
    l.blockSize = 0xFFFFFFFF;
    l.blockCount = 1;
    l.blocks = {CompressedBlock(data)};
    cases.push_back({"block size beyond the decoded size", l.Assemble(), 1000, true, data});
  }

  // Block failures: the first failing block ends the entry.
  {
    CompressedLayout l = Layout(data, 400, All);
    l.blocks[2].back() ^= 0xFF;  // Adler-32 of the last block
    cases.push_back({"failure in the last block", l.Assemble(), 1000, false, {}});
  }
  {
    CompressedLayout l = Layout(data, 400, All);
    l.blocks[0] = CompressedBlock(Slice(data, 0, 399));
    cases.push_back({"block decodes one byte short", l.Assemble(), 1000, false, {}});
    l.blocks[0] = CompressedBlock(Slice(data, 0, 401));
    cases.push_back({"block decodes one byte long", l.Assemble(), 1000, false, {}});
  }

  // Bounds of the layout.
  const CompressedLayout good = Layout(data, 400, All);
  const Bytes goodStored = good.Assemble();
  cases.push_back({"too short for the header", Slice(goodStored, 0, 11), 1000, false, {}});
  {
    CompressedLayout l = good;
    l.blockCount = 3;
    const Bytes s = l.Assemble();
    cases.push_back({"too short for the table", Slice(s, 0, 12 + 4 * 3 - 1), 1000, false, {}});
  }
  cases.push_back({"last block past the stored bytes",
                   Slice(goodStored, 0, goodStored.size() - 1),
                   1000,
                   false,
                   {}});
  {
    Bytes s = goodStored;
    s[16] = s[17] = s[18] = s[19] = 0xFF;  // block 1 listed as 0xFFFFFFFF bytes
    cases.push_back({"block size 0xFFFFFFFF", s, 1000, false, {}});
  }
  for (uint32_t len : {0u, 1u, 4u}) {
    CompressedLayout l = good;
    l.blocks[1] = Bytes(len, 0x78);
    cases.push_back(
        {"compressed block of " + std::to_string(len) + " bytes", l.Assemble(), 1000, false, {}});
  }
  {
    CompressedLayout l = good;
    l.blockSize = 0;
    cases.push_back({"block size 0", l.Assemble(), 1000, false, {}});
  }
  for (uint32_t count : {0u, 2u, 4u}) {
    CompressedLayout l = good;
    l.blockCount = count;
    cases.push_back(
        {"block count " + std::to_string(count) + " for 3 blocks", l.Assemble(), 1000, false, {}});
  }
  cases.push_back({"decoded size 0", goodStored, 0, false, {}});
  return cases;
}

TEST(DecodeCompressedEntry, Cases) {
  SCOPED_TRACE(InflateBackendName());
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    constexpr size_t kGuard = 64;
    Bytes out(c.decodedSize + kGuard, 0xEE);
    // The stored bytes in a buffer of their own size, so that any read past
    // them shows under a memory checker.
    std::unique_ptr<uint8_t[]> stored(new uint8_t[c.stored.size()]);
    std::copy(c.stored.begin(), c.stored.end(), stored.get());
    EXPECT_EQ(DecodeCompressedEntry(stored.get(), static_cast<uint32_t>(c.stored.size()),
                                    out.data(), c.decodedSize),
              c.ok);
    if (c.ok) {
      EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), out.begin()));
    }
    for (size_t i = c.decodedSize; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "at " << i;
  }
}

}  // namespace
