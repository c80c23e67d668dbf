// The zstd library a cross build links, as the patcher and the builder use
// it: frames made at a high level, with the old bytes as prefix and with
// long-range matching, decode to the bytes they were made from.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Incompressible without a reference: only a prefix makes a copy of it small.
Bytes NoiseBytes(size_t size, uint32_t seed) {
  Bytes out(size);
  // A xorshift generator: the seed must not be 0, since shifts and XORs of 0 stay 0 and every byte
  // would be the same. The same seed gives the same bytes on each run.
  uint32_t x = seed;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<unsigned char>(x >> 24);
  }
  return out;
}

struct Case {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  int level;
  bool long_range;
  bool with_prefix;
};

class ZstdRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(ZstdRoundTrip, DecodesToTheSameBytes) {
  const Case& c = GetParam();
  const Bytes base = NoiseBytes(3u << 20, 1);
  Bytes target = base;
  // XOR with a nonzero value is sure to change the byte. The places are near the start, in the
  // middle and at the very end, so the last match against the prefix stops one byte short of the
  // end.
  for (size_t at : {size_t{17}, target.size() / 2, target.size() - 1}) target[at] ^= 0x5a;

  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ASSERT_NE(cctx, nullptr);
  // A refused parameter is reported but does not end the test, as EXPECT inside the lambda only
  // records the failure.
  auto set = [&](ZSTD_cParameter p, int v) {
    const size_t rc = ZSTD_CCtx_setParameter(cctx, p, v);
    EXPECT_FALSE(ZSTD_isError(rc)) << ZSTD_getErrorName(rc);
  };
  set(ZSTD_c_compressionLevel, c.level);
  set(ZSTD_c_checksumFlag, 1);
  if (c.long_range) set(ZSTD_c_enableLongDistanceMatching, 1);
  if (c.with_prefix) {
    // The context refers to the prefix without copying it, so base must stay alive and unchanged
    // until the compression is done. A prefix serves one frame only.
    ASSERT_FALSE(ZSTD_isError(ZSTD_CCtx_refPrefix(cctx, base.data(), base.size())));
  }
  // Room for the worst case: without a prefix the noise hardly shrinks, and the frame can come out
  // larger than its input.
  Bytes frame(ZSTD_compressBound(target.size()));
  const size_t frame_size =
      ZSTD_compress2(cctx, frame.data(), frame.size(), target.data(), target.size());
  // Freed ahead of the ASSERT below, which would leave the function at once. The frame size is a
  // plain number and outlives the context.
  ZSTD_freeCCtx(cctx);
  ASSERT_FALSE(ZSTD_isError(frame_size)) << ZSTD_getErrorName(frame_size);
  frame.resize(frame_size);
  if (c.with_prefix) {
    EXPECT_LT(frame.size(), 4096u) << "three changed bytes against the prefix";
  }
  // The one-call compression knows the whole input size and records it in the frame header, where
  // a reader can learn how much room to set aside.
  ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), target.size());

  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  ASSERT_NE(dctx, nullptr);
  if (c.with_prefix) {
    // The decoder needs the very bytes the frame was made against, because matches into the prefix
    // are stored as distances and not as data.
    ASSERT_FALSE(ZSTD_isError(ZSTD_DCtx_refPrefix(dctx, base.data(), base.size())));
  }
  Bytes decoded(target.size());
  const size_t decoded_size =
      ZSTD_decompressDCtx(dctx, decoded.data(), decoded.size(), frame.data(), frame.size());
  ZSTD_freeDCtx(dctx);
  ASSERT_FALSE(ZSTD_isError(decoded_size)) << ZSTD_getErrorName(decoded_size);
  ASSERT_EQ(decoded_size, target.size());
  EXPECT_TRUE(decoded == target);
}

// Only the first case goes without a prefix, so it alone skips the size limit; the last one pairs
// long-range matching with a low level.
INSTANTIATE_TEST_SUITE_P(Frames, ZstdRoundTrip,
                         ::testing::Values(Case{"level19", 19, false, false},
                                           Case{"level19_prefix", 19, false, true},
                                           Case{"long_range_prefix", 19, true, true},
                                           Case{"fast_long_range_prefix", 3, true, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

TEST(ZstdOneShot, CompressAndDecompress) {
  std::string text;
  // Only 97 different lines, each repeated about 206 times, which is why less than a tenth of the
  // size can be asked for below.
  for (int i = 0; i < 20000; ++i) text += "entry " + std::to_string(i % 97) + "\n";
  std::vector<char> frame(ZSTD_compressBound(text.size()));
  const size_t frame_size = ZSTD_compress(frame.data(), frame.size(), text.data(), text.size(), 19);
  ASSERT_FALSE(ZSTD_isError(frame_size)) << ZSTD_getErrorName(frame_size);
  EXPECT_LT(frame_size, text.size() / 10);
  std::string decoded(text.size(), '\0');
  const size_t decoded_size =
      ZSTD_decompress(decoded.data(), decoded.size(), frame.data(), frame_size);
  ASSERT_FALSE(ZSTD_isError(decoded_size)) << ZSTD_getErrorName(decoded_size);
  EXPECT_EQ(decoded_size, text.size());
  EXPECT_EQ(decoded, text);
}

}  // namespace
