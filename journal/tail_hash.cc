/*
 * Hashes a file's growth so that bytes written again cost a read of their own chunks at most.
 * Feeding fills current_ and moves each whole chunk's digest to done_, whose size stays equal to
 * the number of chunk boundaries passed until Finish. Chunks whose digest cannot be relied on are
 * listed in forgotten_, and Finish reads those before it hashes all digests in order.
 */
#include "journal/tail_hash.h"

#include <algorithm>
#include <cassert>

TailHash::TailHash(uint32_t version)
    : chunked_(TailInChunks(version)), version_(version), current_(version) {}

void TailHash::Update(const uint8_t* data, size_t length) {
  if (!chunked_) {
    current_.Update(data, length);
    position_ += length;
    return;
  }
  while (length > 0) {
    // Pieces are cut at chunk boundaries, so the digest does not depend on how callers split the
    // bytes.
    const uint64_t room = undo_layout::kTailChunkLength - position_ % undo_layout::kTailChunkLength;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(room, length));
    current_.Update(data, n);
    position_ += n;
    data += n;
    length -= n;
    if (position_ % undo_layout::kTailChunkLength == 0) CloseChunk();
  }
}

void TailHash::CloseChunk() {
  done_.push_back(current_.Finish());
  current_ = JournalHash(version_);
}

void TailHash::Forget(uint64_t from, uint64_t to) {
  assert(chunked_);
  // Also keeps to - 1 from wrapping at zero. The last byte decides the last chunk, so a range
  // ending on a boundary leaves the next chunk alone.
  if (from >= to) return;
  for (uint64_t c = from / undo_layout::kTailChunkLength;
       c <= (to - 1) / undo_layout::kTailChunkLength; ++c)
    forgotten_.insert(c);
}

void TailHash::Skip(uint64_t count) {
  assert(chunked_);
  if (count == 0) return;
  Forget(position_, position_ + count);
  // The chunks skipped whole need no state of their own: their digests
  // are read. Digests of nothing hold their places.
  const uint64_t end = position_ + count;
  // Skipping two chunks' length from the middle of chunk 0 closes chunks 0 and 1 and stops midway
  // in chunk 2; all three are forgotten.
  while (position_ / undo_layout::kTailChunkLength < end / undo_layout::kTailChunkLength) {
    position_ = (position_ / undo_layout::kTailChunkLength + 1) * undo_layout::kTailChunkLength;
    CloseChunk();
  }
  position_ = end;
}

void TailHash::Rewrite(uint64_t at, const uint8_t* data, size_t length, const Mark* mark) {
  assert(chunked_ && at + length <= position_);
  constexpr uint64_t kChunk = undo_layout::kTailChunkLength;
  Rewriting& r = rewriting_;
  // A call that starts where the last one ended goes on with its hash, so two half-chunk writes in
  // order still yield a digest. The mark is checked before Forget below, which would list its
  // chunk.
  if (!r.active || r.cursor != at) {
    r.active = true;
    r.cursor = at;
    r.hash = JournalHash(version_);
    r.known = at % kChunk == 0;
    if (!r.known && mark != nullptr && mark->position == at && mark->chunks == at / kChunk &&
        forgotten_.count(at / kChunk) == 0) {
      r.hash = mark->current;
      r.known = true;
    }
  }
  Forget(at, at + length);
  while (length > 0) {
    const uint64_t chunk = r.cursor / kChunk;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk - r.cursor % kChunk, length));
    if (r.known) r.hash.Update(data, n);
    r.cursor += n;
    data += n;
    length -= n;
    if (r.cursor % kChunk == 0) {
      // A whole chunk below position(): done already.
      if (r.known) {
        done_[static_cast<size_t>(chunk)] = r.hash.Finish();
        forgotten_.erase(chunk);
      }
      r.hash = JournalHash(version_);
      r.known = true;
    } else if (r.cursor == position_ && r.known && chunk == done_.size()) {
      // Up to the bytes being fed: the chunk goes on from the new bytes.
      current_ = r.hash;
      forgotten_.erase(chunk);
    }
  }
  if (r.cursor == position_) r.active = false;
}

uint64_t TailHash::ForgottenBytes(uint64_t length) const {
  uint64_t bytes = 0;
  for (const uint64_t c : forgotten_) {
    const uint64_t at = c * undo_layout::kTailChunkLength;
    if (at < length) bytes += std::min(undo_layout::kTailChunkLength, length - at);
  }
  return bytes;
}

void TailHash::BackTo(const Mark& mark) {
  assert(mark.position <= position_ && mark.chunks <= done_.size());
  position_ = mark.position;
  current_ = mark.current;
  // The rewrite hash may hold bytes from beyond the mark.
  rewriting_.active = false;
  done_.resize(mark.chunks);
  // Chunks behind the mark's are fed again; the mark's own keeps what was
  // fed of it before.
  forgotten_.erase(forgotten_.upper_bound(mark.chunks), forgotten_.end());
}

void TailHash::BackToChunkOf(uint64_t position) {
  assert(chunked_ && position <= position_);
  const size_t chunk = static_cast<size_t>(position / undo_layout::kTailChunkLength);
  // A chunk's start needs no saved mark, because the hash there is empty.
  BackTo({chunk * undo_layout::kTailChunkLength, JournalHash(version_), chunk});
}

JournalDigest TailHash::Finish(const ChunkReader& read) {
  if (!chunked_) return current_.Finish();
  // Closing the short last chunk adds a digest without moving position_, so no feeding may follow.
  if (position_ % undo_layout::kTailChunkLength != 0) CloseChunk();
  JournalHash top(version_);
  for (size_t c = 0; c < done_.size(); ++c) {
    if (forgotten_.count(c) != 0) {
      const uint64_t at = c * undo_layout::kTailChunkLength;
      done_[c] = read(at, std::min(undo_layout::kTailChunkLength, position_ - at));
    }
    top.Update(done_[c].data(), done_[c].size());
  }
  return top.Finish();
}
