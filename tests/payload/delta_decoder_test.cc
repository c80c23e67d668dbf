// Delta records: what the builder makes decodes against its base to
// exactly the new bytes, however the base is handed in; stored bytes that
// are not frames of the record's pieces are refused at load; and every
// single-bit flip of a payload with a delta record is refused by the load
// check.
#include <gtest/gtest.h>

#include <functional>

#include "payload/delta_decoder.h"
#include "payload/delta_prefix_group.h"
#include "payload/payload_loader.h"
#include "payload/record_check.h"
#include "payload/replacement_reader.h"
#include "tests/support/bit_sweep.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/bytes.h"
#include "tools/authoring/delta_encoder.h"
#include "tools/authoring/payload_builder.h"

namespace {

using authoring::Bytes;

// Text-like bytes: a delta of a few changes in them is small.
Bytes Text(size_t length, uint32_t seed) { return authoring::TextLikeBytes(length, seed, 5); }

class DeltaDecoderTest : public testing::Test {
 protected:
  // Writes filler and `stored`; opens the file, and the record for it.
  PatchRecord Place(const Bytes& stored, uint32_t dataLength) {
    Bytes file(kLead, 0xEE);
    file.insert(file.end(), stored.begin(), stored.end());
    const auto path = dir_.path() / "payload";
    authoring::WriteFile(path, file);
    payload_.Abort();
    EXPECT_TRUE(payload_.Open(path.wstring().c_str(), CFile::modeRead | CFile::shareDenyNone));
    PatchRecord r{};
    r.dataOffset = kLead;
    r.dataLength = dataLength;
    SealDeltaRecord(r, stored.data(), stored.size());
    return r;
  }

  // The result of `r` on `base`, handed in `chunk` bytes at a time.
  Bytes Decode(const PatchRecord& r, const Bytes& base, size_t chunk) {
    Bytes out;
    DeltaDecoder decoder(payload_, r, [&](uint64_t at, const uint8_t* data, uint32_t length) {
      EXPECT_EQ(at, out.size());
      EXPECT_LE(length, kDeltaPieceLength);
      out.insert(out.end(), data, data + length);
    });
    for (size_t at = 0; at < base.size(); at += chunk)
      decoder.Feed(base.data() + at, std::min(chunk, base.size() - at));
    EXPECT_TRUE(decoder.Complete());
    return out;
  }

  static constexpr uint32_t kLead = 41;
  testing_support::TempDir dir_;
  CFile payload_;
};

TEST_F(DeltaDecoderTest, GivesTheNewBytesForEveryChangeAndSize) {
  const size_t P = kDeltaPieceLength;
  struct Case {
    const char* name;
    size_t length;
    std::function<void(Bytes&)> change;
    size_t chunk;  // how the base is handed in
  };
  const auto insert = [](size_t at, size_t n) {
    return [at, n](Bytes& b) {
      const size_t length = b.size();
      const Bytes ins = authoring::PatternBytes(n, 3);
      b.insert(b.begin() + static_cast<ptrdiff_t>(at), ins.begin(), ins.end());
      b.resize(length);
    };
  };
  const Case cases[] = {
      {"one byte", 1, [](Bytes& b) { b[0] ^= 1; }, 1},
      {"a few bytes flipped", 300000, [](Bytes& b) { b[7] ^= 1, b[150000] ^= 2, b[299999] ^= 4; },
       4097},
      {"shifted by an insertion, across pieces", 2 * P + 999, insert(10, 37), 1 << 20},
      {"moved back by almost the margin", 2 * P + 5,
       [](Bytes& b) {
         const size_t length = b.size();
         b.erase(b.begin() + 100, b.begin() + 100 + (kDeltaMargin - 4096));
         b.resize(length, ' ');
       },
       3 * P},
      {"a change across a piece boundary", 2 * P,
       [&](Bytes& b) {
         for (size_t k = P - 50; k < P + 50; ++k) b[k] = static_cast<uint8_t>(k);
       },
       P},
      {"only the last byte", P + 1, [](Bytes& b) { b.back() ^= 0x80; }, 65536},
      {"wholly replaced", 100000, [](Bytes& b) { b = authoring::PatternBytes(b.size(), 77); }, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes base = Text(c.length, 1);
    Bytes data = base;
    c.change(data);
    const auto stored = authoring::EncodeDelta(base.data(), data.data(), data.size());
    ASSERT_TRUE(stored.has_value());
    const PatchRecord r = Place(*stored, static_cast<uint32_t>(c.length));
    EXPECT_TRUE(DeltaFramesHold(payload_, r));
    EXPECT_TRUE(Decode(r, base, c.chunk) == data);
  }
}

TEST_F(DeltaDecoderTest, RefusesStoredBytesThatAreNotTheRecordsFrames) {
  const size_t length = kDeltaPieceLength + 1000;
  const Bytes base = Text(length, 2);
  Bytes data = base;
  data[5] ^= 1;
  const Bytes stored = authoring::EncodeDelta(base.data(), data.data(), length).value();
  struct Case {
    const char* name;
    Bytes stored;
    uint32_t dataLength;
  };
  Bytes trailing = stored;
  trailing.push_back(0);
  Bytes firstOnly(stored.begin(), stored.end() - 1);
  const Case cases[] = {
      {"a byte short", firstOnly, static_cast<uint32_t>(length)},
      {"a byte behind the last frame", trailing, static_cast<uint32_t>(length)},
      {"a length one more than the frames hold", stored, static_cast<uint32_t>(length + 1)},
      {"a length of one piece", stored, kDeltaPieceLength},
      {"not a frame", Bytes(64, 0x55), 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DeltaFramesHold(payload_, Place(c.stored, c.dataLength)));
  }
  // Frames that hold, on a base they were not made from: refused by the
  // frames' own checksums.
  const PatchRecord r = Place(stored, static_cast<uint32_t>(length));
  Bytes other = base;
  other[length - 3] ^= 1;
  EXPECT_THROW(Decode(r, other, 1 << 20), CPatchDataException);
  // More base than the record has.
  DeltaDecoder decoder(payload_, r, [](uint64_t, const uint8_t*, uint32_t) {});
  decoder.Feed(base.data(), base.size());
  EXPECT_THROW(decoder.Feed(base.data(), 1), CPatchDataException);
}

// Every flip of a bit anywhere in a payload that holds a delta record or
// a delta group (its stored frames, the table, the base-check block or the
// group's block, the metadata and the header) is refused before anything
// is opened; unflipped, a group's members decode on their bases to
// exactly the new bytes.
TEST_F(DeltaDecoderTest, EveryBitFlipOfAPayloadWithADeltaIsRefused) {
  const Bytes base = Text(20000, 3);
  Bytes data = base;
  data[100] ^= 1;
  data[19999] ^= 1;
  Bytes moved = base;
  const Bytes inserted = authoring::PatternBytes(37, 9);
  moved.insert(moved.begin() + 5000, inserted.begin(), inserted.end());
  moved.resize(base.size());
  // Wholly new text: a group against its bases.
  const Bytes fresh = Text(20000, 4), other = Text(20000, 5);
  struct Form {
    const char* name;
    bool groups;
    const uint8_t* tag;
    const Bytes* first;
    const Bytes* second;
  };
  for (const Form& form :
       {Form{"delta record", false, kDeltaRecordTag, &data, &moved},
        Form{"delta group", true, kDeltaGroupTag, &data, &moved},
        Form{"delta group against its bases", true, kDeltaPrefixGroupTag, &fresh, &other}}) {
    SCOPED_TRACE(form.name);
    const bool againstBases = form.tag == kDeltaPrefixGroupTag;
    authoring::Payload payload;
    payload.metadata.title = "Delta";
    payload.deltaGroups = form.groups;
    for (const auto& [index, after] : {std::pair{12u, form.first}, std::pair{13u, form.second}}) {
      authoring::PayloadRecord record{0, index, PATCH_TYPE_DATA, *after};
      record.base = Sha256Of(base.data(), base.size());
      record.baseData = base;
      payload.records.push_back(record);
    }
    const Bytes image(64, 0x90);
    const Bytes tail = payload.Build(image.size());
    ASSERT_NE(std::search(tail.begin(), tail.end(), form.tag, form.tag + 4), tail.end());
    const auto path = dir_.path() / "patch";
    const auto refused = [&](const Bytes& file) {
      authoring::WriteFile(path, file);
      CFile f;
      EXPECT_TRUE(f.Open(path.wstring().c_str(), CFile::modeRead | CFile::shareDenyNone));
      LoadedPayload loaded;
      try {
        if (ReadPayload(f, loaded) != PayloadStatus::kValid) return true;
        return !CheckPayload(f, loaded.header, loaded.records.get(), std::nullopt).intact;
      } catch (const CFileException&) {
        return true;
      }
    };
    Bytes file = image;
    file.insert(file.end(), tail.begin(), tail.end());
    ASSERT_FALSE(refused(file));
    if (form.groups) {
      CFile f;
      ASSERT_TRUE(f.Open(path.wstring().c_str(), CFile::modeRead | CFile::shareDenyNone));
      LoadedPayload loaded;
      ASSERT_EQ(ReadPayload(f, loaded), PayloadStatus::kValid);
      const PayloadCheck check = CheckPayload(f, loaded.header, loaded.records.get(), std::nullopt);
      ASSERT_EQ(check.baseChecks.size(), 2u);
      if (againstBases) {
        // Decoded whole, against both bases one after the other.
        const PatchRecord& member = check.expanded.at(check.baseChecks[0].record);
        EXPECT_TRUE(IsDeltaPrefixGroupMember(member));
        Bytes bases = base;
        bases.insert(bases.end(), base.begin(), base.end());
        platform::Array<uint8_t> results;
        ASSERT_TRUE(DecodeDeltaPrefixGroup(f, member, bases.data(), bases.size(), results));
        Bytes want = fresh;
        want.insert(want.end(), other.begin(), other.end());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), results.get()));
        // Against other bytes it does not make them (its checksum fails).
        const Bytes wrong = Text(bases.size(), 6);
        EXPECT_FALSE(DecodeDeltaPrefixGroup(f, member, wrong.data(), wrong.size(), results) &&
                     std::equal(want.begin(), want.end(), results.get()));
        // Nor with the bases cut short.
        EXPECT_FALSE(DecodeDeltaPrefixGroup(f, member, bases.data(), bases.size() - 1, results));
      }
      for (size_t k = 0; k < 2 && !againstBases; ++k) {
        const PatchRecord& member = check.expanded.at(check.baseChecks[k].record);
        EXPECT_EQ(TagOf(member), RecordTag::kDelta);
        EXPECT_EQ(check.baseChecks[k].group, 1u);
        Bytes made(base.size());
        DeltaDecoder decoder(f, member, [&](uint64_t at, const uint8_t* bytes, uint32_t length) {
          std::copy(bytes, bytes + length, made.begin() + static_cast<ptrdiff_t>(at));
        });
        // In uneven pieces, as a run reads the base.
        for (size_t at = 0; at < base.size(); at += 777)
          decoder.Feed(base.data() + at, std::min<size_t>(777, base.size() - at));
        EXPECT_TRUE(decoder.Complete());
        EXPECT_EQ(made, k == 0 ? data : moved);
      }
    }
    size_t flips = 0;
    for (size_t bit = image.size() * 8; bit < file.size() * 8;
         bit += testing_support::BitSweepStride(), ++flips) {
      file[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      EXPECT_TRUE(refused(file)) << "bit " << bit - image.size() * 8 << " of the payload";
      file[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    }
    // Every bit of the payload, or every stride-th where a slow build sweeps fewer.
    EXPECT_EQ(flips, ((file.size() - image.size()) * 8 + testing_support::BitSweepStride() - 1) /
                         testing_support::BitSweepStride());
  }
}

}  // namespace
