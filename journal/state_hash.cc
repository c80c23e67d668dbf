#include "journal/state_hash.h"

#include <cassert>

StateHasher::StateHasher(uint32_t version, const std::array<uint64_t, kArchiveFileCount>& lengths)
    : pieces_(version != undo_layout::kFormatVersionSha256), top_(version) {
  for (uint64_t length : lengths) top_.UpdateLe64(length);
}

void StateHasher::BeginRange(uint64_t held) {
  assert(nextTail_ == 0 && !piece_);
  top_.UpdateLe64(held);
  if (!pieces_) return;
  piece_.emplace(undo_layout::kFormatVersionXxh128);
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

void StateHasher::RangeDigest(uint64_t held, const JournalDigest& digest) {
  assert(pieces_ && nextTail_ == 0 && !piece_);
  top_.UpdateLe64(held);
  top_.Update(digest.data(), digest.size());
  rangeDigests_.push_back(digest);
}

void StateHasher::TailsUpTo(unsigned file) {
  while (nextTail_ < file) {
    BeginTail(nextTail_, 0);
    EndTail();
  }
}

void StateHasher::BeginTail(unsigned file, uint64_t length) {
  assert(file >= nextTail_ && file < kArchiveFileCount && !piece_);
  TailsUpTo(file);
  nextTail_ = file + 1;
  if (!pieces_) return;
  top_.UpdateLe64(length);
  piece_.emplace(undo_layout::kFormatVersionXxh128);
}

void StateHasher::BeginTail(unsigned file, uint64_t length, JournalHash started) {
  assert(pieces_);
  BeginTail(file, length);
  piece_.emplace(std::move(started));
}

void StateHasher::TailBytes(const uint8_t* data, size_t length) { RangeBytes(data, length); }

void StateHasher::EndTail() {
  if (!pieces_) return;
  const JournalDigest digest = piece_->Finish();
  piece_.reset();
  top_.Update(digest.data(), digest.size());
}

JournalDigest StateHasher::Finish() {
  TailsUpTo(kArchiveFileCount);
  return top_.Finish();
}
