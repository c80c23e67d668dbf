// SHA-256 (FIPS 180-4), for the undo journal's checksums and for telling
// whether bytes changed since they were last seen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "hash/digest.h"

using Sha256Digest = Digest32;

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t length);
  // Little-endian 32- and 64-bit words, as the journal stores them.
  void UpdateLe32(uint32_t value);
  void UpdateLe64(uint64_t value);
  // The digest of everything given so far; the object is spent afterwards.
  Sha256Digest Finish();

 private:
  void Compress(const uint8_t* data, size_t blocks);

  uint32_t state_[8];
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t totalBytes_ = 0;
};

Sha256Digest Sha256Of(const void* data, size_t length);
