// Every layout constant of the undo journal file, and the hash each format
// version checks its records with. A journal file says in its header which
// version it is: format 2 SHA-256, formats 3 and 4 XXH3-128 (4: new
// journals, whose records name their patch at their end as well). The
// checks guard against torn writes, damaged sectors and files changed by
// other programs, never against someone who can write the game folder
// anyway. docs/formats.md has the byte tables.
#pragma once

#include <cstdint>

#include "hash/digest.h"
#include "hash/hasher.h"

namespace undo_layout {
inline constexpr uint32_t kFormatVersionSha256 = 2;
inline constexpr uint32_t kFormatVersionXxh128 = 3;
// XXH3-128; the body names the patch by its header and table, the end by
// all of it (PatchDigestAtEnd); the state hash takes a file's growth in
// chunks (TailInChunks).
inline constexpr uint32_t kFormatVersionPatchAtEnd = 4;
// What a new journal file is written in.
inline constexpr uint32_t kFormatVersion = kFormatVersionPatchAtEnd;

// The file header: "PTCHUNDO", the format version (LE32), zero (LE32).
inline constexpr uint8_t kFileMagic[8] = {'P', 'T', 'C', 'H', 'U', 'N', 'D', 'O'};
inline constexpr uint64_t kFileHeaderLength = 16;

// A record: its seal, state, checks, then the body the checksum covers.
inline constexpr uint64_t kSealLength = 64;
inline constexpr uint8_t kSealMagic[8] = {'P', 'T', 'C', 'H', 'S', 'E', 'A', 'L'};
inline constexpr uint64_t kSealCheckAt = 48;  // within the seal
inline constexpr uint64_t kStateAt = 64;
inline constexpr uint64_t kChecksumAt = 72;
inline constexpr uint64_t kAfterHashAt = 104;
// Format 4: the after-hash's 16 bytes, then the patch digest's 16 bytes.
inline constexpr uint64_t kEndPatchDigestAt = 120;
inline constexpr uint64_t kHalfDigestLength = 16;
inline constexpr uint64_t kEndCheckAt = 136;
inline constexpr uint64_t kBodyAt = 144;  // the body checksum covers from here on
inline constexpr uint64_t kLengthAt = 144;
inline constexpr uint64_t kTimeAt = 152;
inline constexpr uint64_t kPatchHashAt = 160;
inline constexpr uint64_t kLengthsAt = 192;
inline constexpr uint64_t kIndexHashAt = 232;
inline constexpr uint64_t kNameLengthAt = 264;
inline constexpr uint64_t kRangeCountAt = 268;
inline constexpr uint64_t kFixedLength = 272;
inline constexpr uint64_t kRangeHeaderLength = 24;

inline constexpr uint32_t kStateOpen = 0x4E45504F;  // "OPEN"
inline constexpr uint32_t kStateDone = 0x454E4F44;  // "DONE"
}  // namespace undo_layout

// Every digest field of a record is 32 bytes.
using JournalDigest = Digest32;

// Whether a journal file of this format version can be read.
constexpr bool IsKnownJournalVersion(uint32_t version) {
  return version == undo_layout::kFormatVersionSha256 ||
         version == undo_layout::kFormatVersionXxh128 ||
         version == undo_layout::kFormatVersionPatchAtEnd;
}

// Whether a record of this format version names its patch fully only at its
// end: its body holds the digest of the patch's header and table, taken
// before the run's first write, and its end the digest of the whole patch
// (by record, payload/patch_digest.h), taken from the data as the run read
// it. Earlier versions hold the whole patch's digest in the body.
constexpr bool PatchDigestAtEnd(uint32_t version) {
  return version == undo_layout::kFormatVersionPatchAtEnd;
}

// From format 4 on, the bytes a file grew by are hashed in chunks of this
// many bytes (journal/tail_hash.h).
namespace undo_layout {
inline constexpr uint64_t kTailChunkLength = 64 * 1024;
}  // namespace undo_layout

constexpr bool TailInChunks(uint32_t version) {
  return version >= undo_layout::kFormatVersionPatchAtEnd;
}

// The hash a known format version checks with.
constexpr HashAlgorithm JournalHashAlgorithm(uint32_t version) {
  return version == undo_layout::kFormatVersionSha256 ? HashAlgorithm::kSha256
                                                      : HashAlgorithm::kXxh3_128;
}

// A Hasher of the hash a journal of format `version` (2, 3 or 4) checks with.
class JournalHash : public Hasher {
 public:
  explicit JournalHash(uint32_t version) : Hasher(JournalHashAlgorithm(version)) {}
};

inline JournalDigest JournalHashOf(uint32_t version, const void* data, size_t length) {
  return HashOf(JournalHashAlgorithm(version), data, length);
}
