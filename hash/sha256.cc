/*
 * Turns bytes given in runs of any length into a SHA-256 digest. Update first completes a partly
 * filled 64-byte buffer, then compresses whole blocks straight from the caller's memory and keeps
 * the rest for later. Finish pads through that same Update and writes the state out big-endian.
 * Both block routines work on the same state layout, so either can serve any call.
 */
#include "hash/sha256.h"

#include <algorithm>
#include <cstring>

#include "hash/sha256_blocks.h"

namespace {

constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

uint32_t LoadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void CompressBlock(uint32_t state[8], const uint8_t block[64]) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = LoadBe32(block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                        kSha256RoundConstants[i] + w[i];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // Assigned from h back to a, so that each value is copied before it is overwritten.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

}  // namespace

void Sha256BlocksPortable(uint32_t state[8], const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) CompressBlock(state, data);
}

void Sha256::Compress(const uint8_t* data, size_t blocks) {
  // A false return means the state was not touched, so the portable rounds start from the right
  // values.
  if (!Sha256BlocksAccelerated(state_, data, blocks)) Sha256BlocksPortable(state_, data, blocks);
}

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::Update(const void* data, size_t length) {
  // An empty range may come with no buffer at all.
  if (length == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  totalBytes_ += length;
  if (buffered_ != 0) {
    const size_t take = std::min(length, sizeof buffer_ - buffered_);
    std::memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    length -= take;
    // Still short of a block: the input is used up, and the buffer waits for the next call.
    if (buffered_ < sizeof buffer_) return;
    Compress(buffer_, 1);
    buffered_ = 0;
  }
  if (const size_t blocks = length / 64; blocks > 0) {
    Compress(p, blocks);
    p += 64 * blocks;
    length -= 64 * blocks;
  }
  // The buffer is empty here and fewer than 64 bytes remain, so buffered_ stays below 64 between
  // calls.
  std::memcpy(buffer_, p, length);
  buffered_ = length;
}

void Sha256::UpdateLe32(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  Update(bytes, sizeof bytes);
}

void Sha256::UpdateLe64(uint64_t value) {
  UpdateLe32(static_cast<uint32_t>(value));
  UpdateLe32(static_cast<uint32_t>(value >> 32));
}

Sha256Digest Sha256::Finish() {
  // Taken before padding, because Update counts the padding in totalBytes_ too.
  const uint64_t bits = totalBytes_ * 8;
  static constexpr uint8_t kPad[64] = {0x80};
  // Pads to 56 bytes past a block boundary, leaving eight for the length. With 3 bytes buffered it
  // adds 53; with 60 it adds 60, running into a second block.
  Update(kPad, buffered_ < 56 ? 56 - buffered_ : 120 - buffered_);
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  // These eight bytes complete the block, so Update compresses it and state_ is final.
  Update(length, sizeof length);
  Sha256Digest digest;
  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<uint8_t>(state_[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(state_[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(state_[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(state_[i]);
  }
  return digest;
}

Sha256Digest Sha256Of(const void* data, size_t length) {
  Sha256 h;
  h.Update(data, length);
  return h.Finish();
}
