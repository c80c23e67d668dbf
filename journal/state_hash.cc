/*
 * Reduces an archive's state to one comparable digest, from a record's saved bytes or from the
 * files as they are now. Both routes drive StateHasher, and their digests can agree only because
 * each gives the lengths, then the ranges in record order, then the tails in file order. From
 * format 3 on only counts and piece digests follow the lengths into top_; format 2 sends it the
 * bytes themselves.
 */
#include "journal/state_hash.h"

#include <algorithm>
#include <cassert>

StateHasher::StateHasher(uint32_t version, const std::array<uint64_t, kArchiveFileCount>& lengths)
    : pieces_(version != undo_layout::kFormatVersionSha256), version_(version), top_(version) {
  for (uint64_t length : lengths) top_.UpdateLe64(length);
}

void StateHasher::BeginRange(uint64_t held) {
  assert(nextTail_ == 0 && !piece_);
  top_.UpdateLe64(held);
  if (!pieces_) return;
  piece_.emplace(undo_layout::kFormatVersionXxh128);
  // Each finished range adds one digest, so their count is this range's number. The pointer is
  // taken after the resize, which may move the entries, and EndRange clears it before the next
  // one.
  const size_t range = rangeDigests_.size();
  if (range < keep_.size() && keep_[range]) {
    kept_.resize(range + 1);
    keeping_ = &kept_[range];
  }
}

void StateHasher::RangeBytes(const uint8_t* data, size_t length) {
  if (keeping_ != nullptr) keeping_->insert(keeping_->end(), data, data + length);
  if (pieces_)
    piece_->Update(data, length);
  else
    top_.Update(data, length);
}

void StateHasher::EndRange() {
  keeping_ = nullptr;
  if (!pieces_) return;
  const JournalDigest digest = piece_->Finish();
  piece_.reset();
  top_.Update(digest.data(), digest.size());
  rangeDigests_.push_back(digest);
}

// Gives top_ the same count and digest as BeginRange, RangeBytes and EndRange would, so both ways
// mix in one hash. The digest must come from a kFormatVersionXxh128 hash, which piece_ uses in
// format 4 too.
void StateHasher::RangeDigest(uint64_t held, const JournalDigest& digest) {
  assert(pieces_ && nextTail_ == 0 && !piece_);
  top_.UpdateLe64(held);
  top_.Update(digest.data(), digest.size());
  rangeDigests_.push_back(digest);
}

// Gives each file passed over a zero count and the digest of no bytes: a first tail for file 2 is
// preceded by entries for files 0 and 1. In format 2 only nextTail_ moves.
void StateHasher::TailsUpTo(unsigned file) {
  while (nextTail_ < file) {
    BeginTail(nextTail_, 0);
    EndTail();
  }
}

void StateHasher::BeginTail(unsigned file, uint64_t length) {
  assert(file >= nextTail_ && file < kArchiveFileCount && !piece_ && !tail_);
  TailsUpTo(file);
  nextTail_ = file + 1;
  if (!pieces_) return;
  top_.UpdateLe64(length);
  tail_.emplace(version_);
}

void StateHasher::TailBytes(const uint8_t* data, size_t length) {
  if (pieces_)
    tail_->Update(data, length);
  else
    top_.Update(data, length);
}

void StateHasher::EndTail() {
  if (!pieces_) return;
  const JournalDigest digest = tail_->Finish();
  tail_.reset();
  top_.Update(digest.data(), digest.size());
}

void StateHasher::TailDigest(unsigned file, uint64_t length, const JournalDigest& digest) {
  assert(pieces_ && file >= nextTail_ && file < kArchiveFileCount && !piece_ && !tail_);
  TailsUpTo(file);
  nextTail_ = file + 1;
  top_.UpdateLe64(length);
  top_.Update(digest.data(), digest.size());
}

JournalDigest StateHasher::Finish() {
  TailsUpTo(kArchiveFileCount);
  return top_.Finish();
}

// Gives no tails, since nothing lay beyond the old lengths then; Finish fills in the five empty
// ones.
JournalDigest StateHashBefore(const UndoRecord& record) {
  StateHasher h(record.version, record.lengths);
  for (const SavedRange& range : record.ranges) {
    h.BeginRange(range.Length());
    if (range.in == nullptr) {
      h.RangeBytes(range.bytes.data(), range.bytes.size());
    } else {
      range.in->ReadInPieces(range.at, range.length, [&h](const uint8_t* piece, uint32_t size) {
        h.RangeBytes(piece, size);
      });
    }
    h.EndRange();
  }
  return h.Finish();
}

namespace {

// How many of `length` bytes from `at` the file (`fileLength` bytes) holds.
uint64_t HeldBytes(uint64_t fileLength, uint64_t at, uint64_t length) {
  // Testing first keeps the subtraction from wrapping. In a 100-byte file, 20 bytes from 90 give
  // 10, and from 100 give 0.
  return at >= fileLength ? 0 : std::min(length, fileLength - at);
}

}  // namespace

JournalDigest ArchiveStateHash(const RecordShape& shape, const ArchiveFileSet& files,
                               const KnownDigests* known) {
  std::array<uint64_t, kArchiveFileCount> lengths{};
  for (unsigned f = 0; f < kArchiveFileCount; ++f) lengths[f] = files[f]->GetLength();
  // Only format 3 takes its pieces' digests on their own.
  if (shape.version == undo_layout::kFormatVersionSha256) known = nullptr;
  StateHasher h(shape.version, lengths);
  const auto feed = [&h](const uint8_t* piece, uint32_t size) { h.RangeBytes(piece, size); };
  for (size_t r = 0; r < shape.ranges.size(); ++r) {
    const ArchiveRange& range = shape.ranges[r];
    const uint64_t held = HeldBytes(lengths[range.file], range.offset, range.length);
    // A known digest covers the whole range, so a range the file now ends inside is read instead.
    const JournalDigest* digest =
        known != nullptr && held == range.length ? known->DigestOf(r) : nullptr;
    if (digest != nullptr) {
      h.RangeDigest(held, *digest);
      continue;
    }
    h.BeginRange(held);
    files[range.file]->ReadInPieces(range.offset, held, feed);
    h.EndRange();
  }
  for (unsigned f = 0; f < kArchiveFileCount; ++f) {
    if (shape.lengths[f] >= lengths[f]) continue;
    const uint64_t tail = lengths[f] - shape.lengths[f];
    if (shape.version == undo_layout::kFormatVersionSha256) {
      h.BeginTail(f, tail);
      files[f]->ReadInPieces(shape.lengths[f], tail, [&h](const uint8_t* piece, uint32_t size) {
        h.TailBytes(piece, size);
      });
      h.EndTail();
      continue;
    }
    std::unique_ptr<KnownDigests::Tail> start =
        known != nullptr ? known->TailOf(f, lengths[f]) : nullptr;
    // A start that covers more than the present growth, or whose hash stands elsewhere than it
    // claims, gives way to an empty one. With a growth of 500 and 300 held, only the last 200
    // bytes are read.
    if (start == nullptr || start->held > tail || start->hash.position() != start->held)
      start = std::make_unique<KnownDigests::Tail>(KnownDigests::Tail{TailHash(shape.version), 0});
    TailHash& hash = start->hash;
    files[f]->ReadInPieces(
        shape.lengths[f] + start->held, tail - start->held,
        [&hash](const uint8_t* piece, uint32_t size) { hash.Update(piece, size); });
    // Chunks written again after they were hashed are read on their own.
    const JournalDigest digest = hash.Finish([&](uint64_t at, uint64_t length) {
      JournalHash chunk(shape.version);
      files[f]->ReadInPieces(
          shape.lengths[f] + at, length,
          [&chunk](const uint8_t* piece, uint32_t size) { chunk.Update(piece, size); });
      return chunk.Finish();
    });
    h.TailDigest(f, tail, digest);
  }
  return h.Finish();
}
