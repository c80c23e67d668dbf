// Replacement bytes in bounded pieces: compressed records give exactly the
// bytes of their raw form, and any stored data that does not decode to
// exactly what the record says is refused.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "payload/record_check.h"
#include "payload/replacement_reader.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/bytes.h"
#include "tools/authoring/record_compression.h"

namespace {

using authoring::Bytes;

// Text-like bytes that compress well.
Bytes Text(size_t length) { return authoring::TextLikeBytes(length, 9, 7); }

Bytes Stored(const Bytes& data) {
  return authoring::CompressRecordData(data.data(), data.size()).value();
}

class ReplacementReaderTest : public testing::Test {
 protected:
  // Writes filler, `stored`, more filler; opens the file and makes a record
  // for the run: compressed (stored length from `stored`) unless raw.
  PatchRecord Place(const Bytes& stored, uint32_t dataLength, bool compressed) {
    Bytes file(kLead, 0xEE);
    file.insert(file.end(), stored.begin(), stored.end());
    file.insert(file.end(), 5, 0xEE);  // bytes behind the run are not the record's
    const auto path = dir_.path() / "payload";
    authoring::WriteFile(path, file);
    payload_.Abort();
    EXPECT_TRUE(payload_.Open(path.wstring().c_str(), CFile::modeRead | CFile::shareDenyNone));
    PatchRecord r{};
    r.dataOffset = kLead;
    r.dataLength = dataLength;
    if (compressed) SealCompressedRecord(r, stored.data(), stored.size());
    return r;
  }

  Bytes ReadAll(const PatchRecord& r) {
    ReplacementReader reader(payload_, r);
    Bytes out;
    for (ReplacementPiece piece; (piece = reader.Next()).length > 0;) {
      EXPECT_LE(piece.length, kCompressedPieceLength);
      out.insert(out.end(), piece.data, piece.data + piece.length);
    }
    return out;
  }

  static constexpr uint32_t kLead = 37;
  testing_support::TempDir dir_;
  CFile payload_;
};

TEST_F(ReplacementReaderTest, GivesTheRawBytes) {
  // Within one piece, exactly one piece, and over several with a short last one.
  for (const size_t length :
       {size_t{700}, size_t{kCompressedPieceLength}, size_t{2 * kCompressedPieceLength + 4099}}) {
    SCOPED_TRACE(length);
    const Bytes data = Text(length);
    const Bytes stored = Stored(data);
    ASSERT_LT(stored.size(), data.size() / 2);
    EXPECT_EQ(ReadAll(Place(stored, static_cast<uint32_t>(length), true)), data);
    EXPECT_EQ(ReadAll(Place(data, static_cast<uint32_t>(length), false)), data);
    EXPECT_TRUE(
        CompressedDataDecodes(payload_, Place(stored, static_cast<uint32_t>(length), true)));
  }
  // zlib's own stream (the other build's compressor) reads the same.
  const Bytes data = Text(300 * 1024);
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes stream(size);
  ASSERT_EQ(compress2(stream.data(), &size, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
  stream.resize(size);
  EXPECT_EQ(ReadAll(Place(stream, static_cast<uint32_t>(data.size()), true)), data);
}

TEST_F(ReplacementReaderTest, RefusesDataThatDoesNotMatchTheRecord) {
  const Bytes data = Text(kCompressedPieceLength + 200 * 1024);
  const Bytes stored = Stored(data);
  const size_t firstStream =
      Stored(Bytes(data.begin(), data.begin() + kCompressedPieceLength)).size();
  const uint32_t length = static_cast<uint32_t>(data.size());
  struct Case {
    const char* name;
    std::function<void(Bytes&, uint32_t&)> damage;
  };
  const Case cases[] = {
      {"last byte missing", [](Bytes& s, uint32_t&) { s.pop_back(); }},
      {"a byte behind the last stream", [](Bytes& s, uint32_t&) { s.push_back(0); }},
      {"a stream too many",
       [&](Bytes& s, uint32_t&) { s.insert(s.end(), stored.begin(), stored.end()); }},
      {"record one byte shorter", [](Bytes&, uint32_t& n) { --n; }},
      {"record one byte longer", [](Bytes&, uint32_t& n) { ++n; }},
      {"first stream's Adler-32 flipped", [&](Bytes& s, uint32_t&) { s[firstStream - 1] ^= 0x01; }},
      {"last stream's Adler-32 flipped", [](Bytes& s, uint32_t&) { s.back() ^= 0x01; }},
      {"deflate byte flipped", [](Bytes& s, uint32_t&) { s[s.size() / 3] ^= 0x10; }},
      {"raw deflate, no zlib header",
       [](Bytes& s, uint32_t&) { s.erase(s.begin(), s.begin() + 2); }},
      {"preset dictionary asked for",
       [](Bytes& s, uint32_t&) {
         // FDICT set, FCHECK fixed so that the header itself is valid.
         s[1] = 0x20;
         s[1] = static_cast<uint8_t>(s[1] + (31 - ((s[0] * 256 + s[1]) % 31)) % 31);
       }},
      {"one stream for more than a piece",
       [&](Bytes& s, uint32_t&) { s = authoring::DeflateStream(data.data(), data.size()); }},
      {"one byte stored", [](Bytes& s, uint32_t&) { s.resize(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = stored;
    uint32_t dataLength = length;
    c.damage(damaged, dataLength);
    const PatchRecord r = Place(damaged, dataLength, true);
    EXPECT_FALSE(CompressedDataDecodes(payload_, r));
    // The run's reader raises on the same data.
    ReplacementReader reader(payload_, r);
    EXPECT_THROW(while (reader.Next().length > 0){}, CPatchDataException);
  }
}

}  // namespace
