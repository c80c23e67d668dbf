// One incremental hash over either algorithm, chosen when it is made, so
// that code that hashes bytes for a file format need not know which one
// the format's version uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "hash/digest.h"
#include "hash/sha256.h"

class Hasher {
 public:
  explicit Hasher(HashAlgorithm algorithm);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  // A copy goes on from where the original stands.
  Hasher(const Hasher& other);
  Hasher& operator=(const Hasher& other);

  HashAlgorithm algorithm() const { return algorithm_; }
  void Update(const void* data, size_t length);
  void UpdateLe64(uint64_t value);
  // The digest of everything given so far; the object is spent afterwards.
  Digest32 Finish();

 private:
  struct Xxh128;
  HashAlgorithm algorithm_;
  Sha256 sha_;
  std::unique_ptr<Xxh128> xxh_;
};

Digest32 HashOf(HashAlgorithm algorithm, const void* data, size_t length);
