// Delta records that a damaged or crafted payload gets wrong: refused
// before anything is written, with --check predicting it.
#include <gtest/gtest.h>

#include "payload/record_check.h"
#include "tests/app/e2e_fixture.h"
#include "tools/authoring/delta_encoder.h"
#include "tools/authoring/delta_group_encoder.h"
#include "tools/authoring/delta_script.h"

namespace {

using authoring::Bytes;
using e2e::kPrompt;

Bytes Text(size_t length, uint32_t seed) { return authoring::TextLikeBytes(length, seed, 5); }

class DeltaPayloadEndToEnd : public e2e::PatcherRun {
 protected:
  // A payload of `stored` (at `at`, right behind the image), its one
  // record and a metadata record.
  static Bytes OneRecordTail(const Bytes& stored, const PatchRecord& record, uint32_t at) {
    const uint32_t tableAt = at + static_cast<uint32_t>(stored.size());
    const PatchHeader header{PATCH_VERSION, 1, tableAt, 2};
    PatchRecord metadata{};
    SealMetadataRecord(metadata, tableAt, "", header);
    Bytes tail = stored;
    for (const PatchRecord& r : {record, metadata}) {
      const Bytes b = authoring::EncodeRecord(r);
      tail.insert(tail.end(), b.begin(), b.end());
    }
    const Bytes h = authoring::EncodeHeader(header);
    tail.insert(tail.end(), h.begin(), h.end());
    tail.insert(tail.end(), PATCH_MAGIC, PATCH_MAGIC + PATCH_MAGIC_LENGTH);
    return tail;
  }

  void SetUp() override {
    auto inst = authoring::Installation::WithCounts(authoring::kReferenceCounts);
    inst.parts[0][12] = authoring::EntrySpec::Uncompressed(base_);
    Install(inst);
    data_[10] ^= 1;
    data_[30000] ^= 1;
  }

  const Bytes base_ = Text(40000, 1);
  Bytes data_ = base_;
};

TEST_F(DeltaPayloadEndToEnd, ADeltaWithoutItsBaseCheckIsInvalidPatchData) {
  const uint32_t L = ImageLength();
  const Bytes stored = authoring::EncodeDelta(base_.data(), data_.data(), data_.size()).value();
  PatchRecord delta{0, 12, PATCH_TYPE_DATA, L, static_cast<uint32_t>(data_.size()), {}};
  SealDeltaRecord(delta, stored.data(), stored.size());
  const Bytes tail = OneRecordTail(stored, delta, L);
  const auto before = Snapshot();
  const auto run = RunWithTail(tail);
  EXPECT_EQ(run.output, std::string("Invalid patch data\n") + kPrompt);
  EXPECT_EQ(run.exitCode, e2e::kExitRefused);
  ExpectArchive(Snapshot(), before);
  EXPECT_FALSE(UndoJournal().has_value());
}

// A delta made from other bytes than the base its check names: the base is
// there, the result is not what the patch says it writes. Found by the
// base checks' decoding, before the journal or the archive is written: the patch data is wrong.
TEST_F(DeltaPayloadEndToEnd, ADeltaThatDoesNotMakeItsResultWritesNothing) {
  authoring::Payload payload;
  authoring::PayloadRecord record{0, 12, PATCH_TYPE_DATA, data_};
  record.base = Sha256Of(base_.data(), base_.size());
  record.baseData = Text(40000, 2);
  payload.records = {record};
  const auto before = Snapshot();
  const auto run = Run(payload);
  EXPECT_EQ(run.output, std::string("Invalid patch data\n") + kPrompt);
  EXPECT_EQ(run.exitCode, e2e::kExitRefused);
  EXPECT_NE(run.errors.find("record 0 holds a change that does not make"), std::string::npos)
      << run.errors;
  ExpectArchive(Snapshot(), before);
  EXPECT_FALSE(UndoJournal().has_value());

  // The same record made from the right base applies.
  record.baseData = base_;
  payload.records = {record};
  const auto good = Run(payload);
  EXPECT_EQ(good.output, "Processing patch LINKDATA0-12: Done\nSuccess!\n" + std::string(kPrompt));
}

// The same for a delta group whose digests are right and whose member's
// script makes one byte more than the change.
TEST_F(DeltaPayloadEndToEnd, ADeltaGroupThatDoesNotMakeItsResultsWritesNothing) {
  Bytes other = data_;
  other[20000] ^= 4;
  const Bytes script =
      authoring::MakeDeltaScript(base_.data(), other.data(), other.size(), 1 << 20).value();
  Bytes content;
  for (const uint8_t b : {0, 0, 0, 0}) content.push_back(b);
  authoring::PutLe32(content, 12);
  authoring::PutLe32(content, static_cast<uint32_t>(data_.size()));
  authoring::PutLe32(content, static_cast<uint32_t>(script.size()));
  content.insert(content.end(), script.begin(), script.end());
  const Bytes block = authoring::EncodeDeltaGroupBlock(
      1, Sha256Of(base_.data(), base_.size()), Sha256Of(data_.data(), data_.size()), content);
  const uint32_t L = ImageLength();
  PatchRecord group{};
  SealDeltaGroupRecord(group, L, block.data(), block.size());
  const Bytes tail = OneRecordTail(block, group, L);
  const auto before = Snapshot();
  const auto run = RunWithTail(tail);
  EXPECT_EQ(run.output, std::string("Invalid patch data\n") + kPrompt);
  EXPECT_EQ(run.exitCode, e2e::kExitRefused);
  EXPECT_NE(run.errors.find("record 0 holds a change that does not make"), std::string::npos)
      << run.errors;
  ExpectArchive(Snapshot(), before);
  EXPECT_FALSE(UndoJournal().has_value());
}

// The same for a group against its bases whose frame was made against
// other bases than the ones its digest names (and the game holds): its
// structure holds, so it is only found once the bases are read, still
// before anything is written.
TEST_F(DeltaPayloadEndToEnd, AGroupAgainstOtherBasesWritesNothing) {
  const Bytes fresh = Text(data_.size(), 9);
  Bytes rows;
  for (const uint8_t b : {0, 0, 0, 0}) rows.push_back(b);
  authoring::PutLe32(rows, 12);
  authoring::PutLe32(rows, static_cast<uint32_t>(fresh.size()));
  authoring::PutLe32(rows, 0);
  const uint32_t L = ImageLength();
  const auto tailWith = [&](const Bytes& prefix) {
    const Bytes block = authoring::EncodeDeltaPrefixGroupBlock(
        1, Sha256Of(base_.data(), base_.size()), Sha256Of(fresh.data(), fresh.size()), rows, prefix,
        fresh);
    PatchRecord group{};
    SealDeltaGroupRecord(group, L, block.data(), block.size(), true);
    return OneRecordTail(block, group, L);
  };
  const auto before = Snapshot();
  const auto run = RunWithTail(tailWith(Text(base_.size(), 2)));
  EXPECT_EQ(run.output, std::string("Invalid patch data\n") + kPrompt);
  EXPECT_EQ(run.exitCode, e2e::kExitRefused);
  EXPECT_NE(run.errors.find("record 0 holds a change that does not make"), std::string::npos)
      << run.errors;
  ExpectArchive(Snapshot(), before);
  EXPECT_FALSE(UndoJournal().has_value());

  // Made against the right base, the same block applies.
  const auto good = RunWithTail(tailWith(base_));
  EXPECT_EQ(good.output, "Processing patch LINKDATA0-12: Done\nSuccess!\n" + std::string(kPrompt));
}

}  // namespace
