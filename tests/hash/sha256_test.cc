// SHA-256 against the standard's test vectors, whole and fed in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hash/sha256.h"
#include "hash/sha256_blocks.h"

namespace {

std::string Hex(const Sha256Digest& d) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  // High half first, so the byte 0x0f gives "0f" and a digest of 32 bytes gives 64 lowercase
  // digits, as the expected strings are written.
  for (uint8_t b : d) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

TEST(Sha256, StandardVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  // The third message has 56 bytes: with the padding byte and the 8-byte length it no longer fits
  // one 64-byte block, so the padding runs into a second.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 20));
    EXPECT_EQ(Hex(Sha256Of(c.message.data(), c.message.size())), c.digest);
    // The same in uneven pieces, crossing block boundaries.
    Sha256 h;
    // The steps go 1, 4, 13, 40, 24, 73 and so on, from 1 to 97 and never 0. The 56-byte message
    // is fed as 1, 4, 13 and the 38 left over. The empty message gets no Update at all.
    for (size_t at = 0, step = 1; at < c.message.size(); at += step, step = step * 3 % 97 + 1)
      h.Update(c.message.data() + at, std::min(step, c.message.size() - at));
    EXPECT_EQ(Hex(h.Finish()), c.digest);
  }
}

// The processor's instructions, where it has them, give exactly the
// portable result, for any number of blocks and any state.
TEST(Sha256, BothBlockFunctionsAgree) {
  std::vector<uint8_t> data(64 * 40);
  // The first term alone repeats every 256 bytes, or four blocks; the second makes later blocks
  // differ from earlier ones.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
  for (size_t blocks : {size_t{1}, size_t{2}, size_t{7}, size_t{40}}) {
    uint32_t portable[8] = {1, 22, 333, 4444, 55555, 666666, 7777777, 88888888};
    uint32_t accelerated[8];
    // Copied before either function runs, as each updates its state in place.
    std::copy(portable, portable + 8, accelerated);
    Sha256BlocksPortable(portable, data.data(), blocks);
    if (!Sha256BlocksAccelerated(accelerated, data.data(), blocks))
      GTEST_SKIP() << "the processor has no SHA instructions";
    EXPECT_TRUE(std::equal(portable, portable + 8, accelerated)) << blocks << " blocks";
  }
}

}  // namespace
