/*
 * Two ways to compute a patch's digest. PatchDigester is fed stored data in rising record order
 * and makes either form; PatchDataDigests makes the by-record form alone, from readers that may
 * run in any order, its Finish hashing what they left out. Both by-record paths fold the table's
 * digest first, then one digest per record, and must keep doing so alike to give the same result.
 */
#include "payload/patch_digest.h"

#include <cassert>

#include "hash/file_range_hash.h"
#include "payload/record_check.h"

namespace {

Digest32 DigestOfNothing(HashAlgorithm algorithm) {
  const uint8_t none = 0;
  return HashOf(algorithm, &none, 0);
}

}  // namespace

Digest32 PatchTableDigest(HashAlgorithm algorithm, const PatchHeader& header,
                          const PatchRecord* records) {
  Hasher h(algorithm);
  h.Update(&header, sizeof header);
  h.Update(records, size_t{header.recordCount} * sizeof(PatchRecord));
  return h.Finish();
}

PatchDigester::PatchDigester(PatchDigestKind kind, const PatchHeader& header,
                             const PatchRecord* records)
    : kind_(kind), whole_(kind.algorithm), count_(header.recordCount) {
  if (kind_.form == PatchDigestForm::kWhole) {
    whole_.Update(&header, sizeof header);
    whole_.Update(records, size_t{count_} * sizeof(PatchRecord));
  } else {
    const Digest32 table = PatchTableDigest(kind.algorithm, header, records);
    whole_.Update(table.data(), table.size());
  }
}

// With no hasher open the record was passed over, yet it still folds a digest, so every table row
// has its place.
void PatchDigester::EndRecord() {
  const Digest32 digest = record_ ? record_->Finish() : DigestOfNothing(kind_.algorithm);
  record_.reset();
  whole_.Update(digest.data(), digest.size());
  ++next_;
}

// By record, a later r closes those before it: at next_ 0, Record(2) folds 0 and 1, then opens 2.
Hasher& PatchDigester::Record(uint32_t r) {
  if (kind_.form == PatchDigestForm::kWhole) return whole_;
  assert(r < count_ && r >= next_);
  if (record_ && r == next_) return *record_;
  while (next_ < r) EndRecord();
  record_.emplace(kind_.algorithm);
  return *record_;
}

Digest32 PatchDigester::Finish() {
  if (kind_.form == PatchDigestForm::kByRecord)
    while (next_ < count_) EndRecord();
  return whole_.Finish();
}

// Keeps the pointer to the records, which must outlive this object.
PatchDataDigests::PatchDataDigests(HashAlgorithm algorithm, const PatchHeader& header,
                                   const PatchRecord* records)
    : algorithm_(algorithm),
      table_(PatchTableDigest(algorithm, header, records)),
      records_(records),
      count_(header.recordCount),
      taken_(header.recordCount) {}

PatchDataDigests::Reading::Reading(PatchDataDigests& owner, uint32_t record)
    : owner_(owner), record_(record), hash_(owner.algorithm_) {}

void PatchDataDigests::Reading::Take(const uint8_t* bytes, uint32_t length) {
  if (record_ >= owner_.count_) return;
  const uint64_t stored = StoredDataLength(owner_.records_[record_]);
  // Past the record's bytes: not a reader of them as they are stored.
  if (seen_ + length > stored || seen_ == stored) {
    // Sticks: with 100 bytes stored and 60 seen, a piece of 50 sets 101, so later pieces fail the
    // same test.
    seen_ = stored + 1;
    return;
  }
  hash_.Update(bytes, length);
  seen_ += length;
  std::optional<Digest32>& taken = owner_.taken_[record_];
  if (seen_ == stored && !taken) taken = hash_.Finish();
}

// Table order here makes the readers' order irrelevant; a partly read record is hashed afresh.
Digest32 PatchDataDigests::Finish(CFile& payload) {
  Hasher fold(algorithm_);
  fold.Update(table_.data(), table_.size());
  const Digest32 nothing = DigestOfNothing(algorithm_);
  for (uint32_t r = 0; r < count_; ++r) {
    Digest32 digest = nothing;
    if (taken_[r]) {
      digest = *taken_[r];
    } else if (const uint32_t length = StoredDataLength(records_[r]); length > 0) {
      Hasher h(algorithm_);
      HashFileRange(h, payload, records_[r].dataOffset, length);
      digest = h.Finish();
    }
    fold.Update(digest.data(), digest.size());
  }
  return fold.Finish();
}
