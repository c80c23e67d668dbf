// The contract of one compressed block, held against each backend: a
// complete zlib stream that decodes to exactly the expected length.
#include <gtest/gtest.h>
#include <zlib.h>

#include "archive/block_inflate.h"
#include "tools/authoring/compressed_entry_encoder.h"

namespace {

using authoring::Bytes;

// Setting the dictionary before the first deflate call puts its checksum in the zlib header, so an
// inflater given no dictionary stops there and asks for one.
Bytes StreamWithDictionary(const Bytes& data) {
  z_stream zs{};
  deflateInit(&zs, 6);
  const Bytes dict = authoring::PatternBytes(64, 7);
  deflateSetDictionary(&zs, dict.data(), static_cast<uInt>(dict.size()));
  // Sized after the dictionary is set, so the bound counts the longer header and one Z_FINISH call
  // can write the whole stream.
  Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// `capacity` is the exact decoded length demanded, not just an upper limit: 1001 for a 1000-byte
// stream must fail.
struct Case {
  const char* name;
  Bytes stream;
  uint32_t capacity;
  bool ok;
};

TEST(BlockInflate, Contract) {
  const Bytes plain = authoring::PatternBytes(1000, 1);
  const Bytes good = authoring::ZlibCompress(plain);
  Bytes trailing = good;
  trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
  Bytes badAdler = good;
  // A zlib stream ends with its Adler-32, so the deflate data stays intact and only the checksum
  // disagrees.
  badAdler.back() ^= 0xFF;
  // Only a checksum byte is lost: all 1000 bytes can still decode, yet the stream is incomplete.
  const Bytes cut(good.begin(), good.end() - 1);
  Bytes damaged = good;
  damaged[good.size() / 2] ^= 0x55;

  const Case cases[] = {
      {"exact stream", good, 1000, true},
      {"stream followed by trailing bytes", trailing, 1000, true},
      {"stream one byte short of capacity", good, 1001, false},
      {"stream one byte longer than capacity", good, 999, false},
      {"bad Adler-32", badAdler, 1000, false},
      {"stream cut before its end", cut, 1000, false},
      {"damaged deflate data", damaged, 1000, false},
      {"stream needing a preset dictionary", StreamWithDictionary(plain), 1000, false},
      {"no bytes at all", Bytes{}, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sixteen guard bytes follow the capacity, so capacity 999 gives a 1015-byte buffer.
    Bytes out(c.capacity + 16, 0xEE);
    EXPECT_EQ(InflateBlock(out.data(), c.capacity, c.stream.data(),
                           static_cast<uint32_t>(c.stream.size())),
              c.ok);
    // After a failure, the bytes below the capacity are left unchecked.
    if (c.ok) {
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
    }
    // Nothing past the capacity is ever touched.
    for (size_t i = c.capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
  }
}

}  // namespace
