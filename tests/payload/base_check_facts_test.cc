// A base-check block's claims are held against the payload itself: an
// "applied" digest that is not the SHA-256 of its record's replacement
// data (decoded, for a compressed record), or two covered records on one
// target, make the whole payload invalid.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "payload/payload_loader.h"
#include "payload/record_check.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/bytes.h"
#include "tools/authoring/payload_builder.h"

namespace {

using authoring::Bytes;
using authoring::PayloadRecord;

// Text-like bytes that compress well: the builder stores them compressed.
Bytes Text(size_t length, uint32_t seed) { return authoring::TextLikeBytes(length, seed, 7); }

PayloadRecord Checked(uint32_t part, uint32_t entry, uint32_t type, Bytes data) {
  const Sha256Digest base = Sha256Of("base", 4);
  return {part, entry, type, std::move(data), base};
}

constexpr uint32_t kImage = 64;

// The payload behind a 64-byte image; with `applied`, the last base-check
// entry claims that digest instead (its record sealed again, so that only
// the claim is wrong).
Bytes Build(const std::vector<PayloadRecord>& records,
            std::optional<Sha256Digest> applied = std::nullopt) {
  authoring::Payload payload;
  payload.records = records;
  Bytes file(kImage, 0xCC);
  const Bytes tail = payload.Build(kImage);
  file.insert(file.end(), tail.begin(), tail.end());
  if (!applied) return file;
  PatchHeader header;
  std::memcpy(&header, file.data() + file.size() - kPayloadTrailerLength, sizeof header);
  for (uint32_t i = 0; i < header.recordCount; ++i) {
    uint8_t* at = file.data() + header.tableOffset + i * sizeof(PatchRecord);
    PatchRecord r;
    std::memcpy(&r, at, sizeof r);
    if (TagOf(r) != RecordTag::kBaseChecks) continue;
    uint8_t* block = file.data() + r.dataOffset;
    const uint32_t length = StoredBlockLength(r);
    std::memcpy(block + length - kBaseCheckEntryLength + 36, applied->data(), applied->size());
    SealBaseCheckRecord(r, r.dataOffset, std::vector<uint8_t>(block, block + length));
    std::memcpy(at, &r, sizeof r);
  }
  return file;
}

class BaseCheckFacts : public testing::Test {
 protected:
  PayloadCheck Check(const Bytes& bytes) {
    const auto path = dir_.path() / "patch";
    authoring::WriteFile(path, bytes);
    CFile file;
    EXPECT_TRUE(file.Open(path.wstring().c_str(), CFile::modeRead | CFile::shareDenyNone));
    LoadedPayload loaded;
    EXPECT_EQ(ReadPayload(file, loaded), PayloadStatus::kValid);
    return CheckPayload(file, loaded.header, loaded.records.get(), PatchDigestKind{});
  }
  testing_support::TempDir dir_;
};

TEST_F(BaseCheckFacts, AppliedDigestsAndTargetsAreProvedFromThePayload) {
  const Bytes raw = authoring::PatternBytes(3000, 1);       // noise: stored as it is
  const Bytes text = Text(kCompressedPieceLength + 77, 2);  // compressed, two pieces
  const Bytes region = authoring::PatternBytes(0x8400, 3);
  constexpr uint32_t kData = PATCH_TYPE_DATA, kMotion = PATCH_TYPE_MOTION;
  struct Case {
    const char* name;
    Bytes payload;
    bool intact;
    uint32_t badRecord;  // when refused
  };
  const Case cases[] = {
      {"raw data, its digest", Build({Checked(0, 12, kData, raw)}), true, 0},
      {"raw data, another digest",
       Build({Checked(0, 12, kData, raw)}, Sha256Of(raw.data(), raw.size() - 1)), false, 0},
      {"compressed data, its decoded digest", Build({Checked(1, 7, kData, text)}), true, 0},
      {"compressed data, another digest",
       Build({Checked(1, 7, kData, text)}, Sha256Of(text.data(), 1)), false, 0},
      {"a motion region, another digest, behind a good record",
       Build({Checked(0, 12, kData, raw), Checked(2, 5, kMotion, region)},
             Sha256Of(region.data(), region.size() - 1)),
       false, 1},
      {"two data records on one entry",
       Build({Checked(0, 12, kData, raw), Checked(0, 12, kData, text)}), false, 2},
      {"a data and a motion record on one entry",
       Build({Checked(2, 5, kData, text), Checked(2, 5, kMotion, region)}), false, 2},
      {"one entry index in two parts",
       Build({Checked(0, 12, kData, raw), Checked(1, 12, kData, raw)}), true, 0},
      {"one entry, only one record base-checked",
       Build({Checked(0, 12, kData, raw), {0, 12, kData, text}}), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PayloadCheck check = Check(c.payload);
    EXPECT_TRUE(check.checked);
    EXPECT_EQ(check.intact, c.intact);
    if (c.intact) {
      EXPECT_FALSE(check.baseChecks.empty());
      EXPECT_TRUE(check.digest.has_value());
    } else {
      EXPECT_EQ(check.damage, PayloadCheck::Damage::kRecord);
      EXPECT_EQ(check.badRecord, c.badRecord);
      EXPECT_TRUE(check.baseChecks.empty());
    }
  }
}

}  // namespace
