// Replacement bytes in bounded pieces: compressed records give exactly the
// bytes of their raw form, and any stream that does not decode to exactly
// what the record says is refused, whatever piece size the reader is asked
// for.
#include "app/replacement_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <zlib.h>

#include "app/record_check.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/bytes.h"
#include "tools/authoring/record_compression.h"

namespace {

using authoring::Bytes;

// Text-like bytes that compress well, long enough for several input and
// output pieces.
Bytes Text(size_t length) {
  static const char kWords[] = "vertex 0.125 bone frame texture -3.5 weight\n";
  Bytes out(length);
  const Bytes noise = authoring::PatternBytes(length, 9);
  for (size_t i = 0; i < length; ++i)
    out[i] = noise[i] % 7 == 0 ? noise[i] : static_cast<uint8_t>(kWords[i % (sizeof kWords - 1)]);
  return out;
}

class ReplacementReaderTest : public testing::Test {
 protected:
  // Writes `lead` filler bytes then `stored`, opens the file, and makes a
  // record for it: compressed (stored length from `stored`) unless raw.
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
    if (compressed)
      SealCompressedRecord(r, stored.data(), stored.size());
    return r;
  }

  Bytes ReadAll(const PatchRecord& r, uint32_t piece) {
    ReplacementReader reader(payload_, r);
    Bytes out, buffer(piece);
    while (const uint32_t n = reader.Next(buffer.data(), piece))
      out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    EXPECT_EQ(reader.Remaining(), 0u);
    return out;
  }

  static constexpr uint32_t kLead = 37;
  testing_support::TempDir dir_;
  CFile payload_;
};

TEST_F(ReplacementReaderTest, GivesTheRawBytesInAnyPieces) {
  const Bytes data = Text(300 * 1024 + 13);
  const Bytes stream = authoring::CompressRecordData(data.data(), data.size());
  ASSERT_LT(stream.size(), data.size() / 2);
  for (const uint32_t piece : {1u << 20, 4096u, 1000u, 1u}) {
    SCOPED_TRACE(piece);
    if (piece == 1) {
      // One byte at a time through the end of a small stream.
      const Bytes small = Text(700);
      const Bytes smallStream = authoring::CompressRecordData(small.data(), small.size());
      EXPECT_EQ(ReadAll(Place(smallStream, 700, true), piece), small);
      continue;
    }
    EXPECT_EQ(ReadAll(Place(stream, static_cast<uint32_t>(data.size()), true), piece), data);
    EXPECT_EQ(ReadAll(Place(data, static_cast<uint32_t>(data.size()), false), piece), data);
  }
  // zlib's own stream (the other build's compressor) reads the same.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes zlibStream(size);
  ASSERT_EQ(compress2(zlibStream.data(), &size, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
  zlibStream.resize(size);
  EXPECT_EQ(ReadAll(Place(zlibStream, static_cast<uint32_t>(data.size()), true), 65536), data);
}

TEST_F(ReplacementReaderTest, RefusesStreamsThatDoNotMatchTheRecord) {
  const Bytes data = Text(200 * 1024);
  const Bytes stream = authoring::CompressRecordData(data.data(), data.size());
  const uint32_t length = static_cast<uint32_t>(data.size());
  struct Case {
    const char* name;
    std::function<void(Bytes&, uint32_t&)> damage;
  };
  const Case cases[] = {
      {"intact", [](Bytes&, uint32_t&) {}},
      {"last byte missing", [](Bytes& s, uint32_t&) { s.pop_back(); }},
      {"a byte behind the stream", [](Bytes& s, uint32_t&) { s.push_back(0); }},
      {"a second stream behind it", [&](Bytes& s, uint32_t&) { s.insert(s.end(), stream.begin(), stream.end()); }},
      {"record one byte shorter", [](Bytes&, uint32_t& n) { --n; }},
      {"record one byte longer", [](Bytes&, uint32_t& n) { ++n; }},
      {"Adler-32 flipped", [](Bytes& s, uint32_t&) { s.back() ^= 0x01; }},
      {"deflate byte flipped", [](Bytes& s, uint32_t&) { s[s.size() / 2] ^= 0x10; }},
      {"raw deflate, no zlib header", [](Bytes& s, uint32_t&) { s.erase(s.begin(), s.begin() + 2); }},
      {"preset dictionary asked for", [](Bytes& s, uint32_t&) {
         // FDICT set, FCHECK fixed so that the header itself is valid.
         s[1] = 0x20;
         s[1] = static_cast<uint8_t>(s[1] + (31 - ((s[0] * 256 + s[1]) % 31)) % 31);
       }},
      {"empty", [](Bytes& s, uint32_t&) { s.resize(1); }},
  };
  Bytes scratch(4096);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stored = stream;
    uint32_t dataLength = length;
    c.damage(stored, dataLength);
    const PatchRecord r = Place(stored, dataLength, true);
    const bool intact = std::string(c.name) == "intact";
    EXPECT_EQ(CompressedDataDecodes(payload_, r, scratch.data(), 4096), intact);
    // The run's reader raises on the same streams, never writing past its piece.
    if (!intact) {
      ReplacementReader reader(payload_, r);
      EXPECT_THROW(
          while (reader.Next(scratch.data(), 4096) > 0) {}, CPatchDataException);
    }
  }
}

}  // namespace
