// The hash the undo journal keeps its checks with. A journal file says in
// its header which one its records use: format 2 SHA-256, format 3
// XXH3-128, about ten times as fast, which new journals get. The checks
// guard against torn writes, damaged sectors and files changed by other
// programs, never against someone who can write the game folder anyway.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/sha256.h"
#include "platform/file.h"

namespace undo_layout {
inline constexpr uint32_t kFormatVersionSha256 = 2;
inline constexpr uint32_t kFormatVersionXxh128 = 3;
// What a new journal file is written in.
inline constexpr uint32_t kFormatVersion = kFormatVersionXxh128;
}  // namespace undo_layout

// Every digest field of a record is 32 bytes: a 128-bit digest fills the
// first 16 and leaves the rest zero.
using JournalDigest = Sha256Digest;

class JournalHash {
 public:
  // `version` is a format version the journal reads (2 or 3).
  explicit JournalHash(uint32_t version);
  ~JournalHash();
  JournalHash(JournalHash&&) noexcept;
  JournalHash& operator=(JournalHash&&) noexcept;
  // A copy goes on from where the original stands.
  JournalHash(const JournalHash& other);
  JournalHash& operator=(const JournalHash& other);

  void Update(const void* data, size_t length);
  void UpdateLe64(uint64_t value);
  // The digest of everything given so far; the object is spent afterwards.
  JournalDigest Finish();

 private:
  struct Xxh128;
  uint32_t version_;
  Sha256 sha_;
  std::unique_ptr<Xxh128> xxh_;
};

JournalDigest JournalHashOf(uint32_t version, const void* data, size_t length);

// Whether a journal file of this format version can be read.
constexpr bool IsKnownJournalVersion(uint32_t version) {
  return version == undo_layout::kFormatVersionSha256 ||
         version == undo_layout::kFormatVersionXxh128;
}
