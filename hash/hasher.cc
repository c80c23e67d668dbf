/*
 * Runs one of two hash algorithms behind a single interface. The constructor allocates an XXH3
 * state only for kXxh3_128; after that, Update and Finish look at xxh_ alone, and null sends them
 * to the SHA-256 member.
 */
#include "hash/hasher.h"

#include <algorithm>
#include <iterator>

// Header-only use: the functions are compiled in here, nothing is linked.
// The build names the header by its full path.
#include "hash/xxhash_header.h"
#define XXH_INLINE_ALL
#include PATCHER_XXHASH_HEADER

struct Hasher::Xxh128 {
  XXH3_state_t state;
};

Hasher::Hasher(HashAlgorithm algorithm) : algorithm_(algorithm) {
  if (algorithm_ == HashAlgorithm::kXxh3_128) {
    xxh_ = std::make_unique<Xxh128>();
    XXH3_128bits_reset(&xxh_->state);
  }
}

// The destructor and moves are defined here because unique_ptr needs the complete Xxh128 to delete
// it.
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

Hasher::Hasher(const Hasher& other)
    : algorithm_(other.algorithm_),
      sha_(other.sha_),
      xxh_(other.xxh_ ? std::make_unique<Xxh128>(*other.xxh_) : nullptr) {}

Hasher& Hasher::operator=(const Hasher& other) {
  // The copy is built first and then moved in, so a failed allocation leaves this object as it
  // was.
  if (this != &other) *this = Hasher(other);
  return *this;
}

void Hasher::Update(const void* data, size_t length) {
  if (xxh_ == nullptr) {
    sha_.Update(data, length);
  } else if (length > 0) {
    XXH3_128bits_update(&xxh_->state, data, length);
  }
}

void Hasher::UpdateLe64(uint64_t value) {
  uint8_t bytes[8];
  for (unsigned i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  Update(bytes, sizeof bytes);
}

Digest32 Hasher::Finish() {
  if (xxh_ == nullptr) return sha_.Finish();
  XXH128_canonical_t canonical;
  // The canonical form is big-endian, so the stored digest is the same on every machine.
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&xxh_->state));
  Digest32 digest{};
  static_assert(sizeof canonical.digest <= sizeof(Digest32));
  std::copy(std::begin(canonical.digest), std::end(canonical.digest), digest.begin());
  return digest;
}

Digest32 HashOf(HashAlgorithm algorithm, const void* data, size_t length) {
  Hasher h(algorithm);
  h.Update(data, length);
  return h.Finish();
}
