/*
 * Runs the journal's checks over one of two hashes, chosen once in the constructor from the format
 * version. Afterwards the presence of `xxh_` decides the path: without it Update() and Finish() go
 * to `sha_`, with it to the XXH3 state. JournalHashOf() is the one-shot form of construct, update
 * and finish.
 */
#include "archive/journal_hash.h"

#include <algorithm>
#include <cassert>
#include <iterator>

// Header-only use: the functions are compiled in here, nothing is linked.
// The build names the header by its full path.
#include "archive/xxhash_header.h"
#define XXH_INLINE_ALL
#include PATCHER_XXHASH_HEADER

struct JournalHash::Xxh128 {
  XXH3_state_t state;
};

JournalHash::JournalHash(uint32_t version) : version_(version) {
  assert(IsKnownJournalVersion(version));
  if (version_ == undo_layout::kFormatVersionXxh128) {
    xxh_ = std::make_unique<Xxh128>();
    XXH3_128bits_reset(&xxh_->state);
  }
}

// Defaulted here because unique_ptr can destroy an Xxh128 only where the type is complete.
JournalHash::~JournalHash() = default;
JournalHash::JournalHash(JournalHash&&) noexcept = default;
JournalHash& JournalHash::operator=(JournalHash&&) noexcept = default;

JournalHash::JournalHash(const JournalHash& other)
    : version_(other.version_),
      sha_(other.sha_),
      xxh_(other.xxh_ ? std::make_unique<Xxh128>(*other.xxh_) : nullptr) {}

JournalHash& JournalHash::operator=(const JournalHash& other) {
  // The copy is complete before it is moved in, so a failed allocation leaves this object
  // unchanged.
  if (this != &other) *this = JournalHash(other);
  return *this;
}

void JournalHash::Update(const void* data, size_t length) {
  if (xxh_ == nullptr) {
    sha_.Update(data, length);
  } else if (length > 0) {
    XXH3_128bits_update(&xxh_->state, data, length);
  }
}

void JournalHash::UpdateLe64(uint64_t value) {
  uint8_t bytes[8];
  for (unsigned i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  Update(bytes, sizeof bytes);
}

JournalDigest JournalHash::Finish() {
  if (xxh_ == nullptr) return sha_.Finish();
  XXH128_canonical_t canonical;
  // The canonical form has a fixed byte order, so the stored digest does not depend on the
  // machine's.
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&xxh_->state));
  JournalDigest digest{};
  static_assert(sizeof canonical.digest <= sizeof(JournalDigest));
  std::copy(std::begin(canonical.digest), std::end(canonical.digest), digest.begin());
  return digest;
}

JournalDigest JournalHashOf(uint32_t version, const void* data, size_t length) {
  JournalHash h(version);
  h.Update(data, length);
  return h.Finish();
}
