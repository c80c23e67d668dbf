// The payload appended behind the patcher's executable image. From the end
// of the file: the 8-byte magic "PATCHDAT", before it the 16-byte header,
// which points at the record table; each record points at its replacement
// data. All integers are unsigned 32-bit little-endian; positions count
// from the first byte of the file.
#pragma once

#include <cstdint>

inline constexpr char PATCH_MAGIC[] = "PATCHDAT";
inline constexpr uint32_t PATCH_MAGIC_LENGTH = 8;
inline constexpr uint32_t PATCH_VERSION = 1;

inline constexpr uint32_t PATCH_TYPE_DATA = 0;    // replaces the whole entry
inline constexpr uint32_t PATCH_TYPE_MOTION = 1;  // replaces the motion region

struct PatchHeader {
  uint32_t version;
  uint32_t edition;
  uint32_t tableOffset;
  uint32_t recordCount;
};
static_assert(sizeof(PatchHeader) == 16);

struct PatchRecord {
  uint32_t partNumber;
  uint32_t entryIndex;  // in the reference layout
  uint32_t type;
  uint32_t dataOffset;
  uint32_t dataLength;  // 0: the record is passed over
  uint8_t reserved[12];
};
static_assert(sizeof(PatchRecord) == 32);

// Header and magic together end every payload.
inline constexpr uint32_t kPayloadTrailerLength = sizeof(PatchHeader) + PATCH_MAGIC_LENGTH;
// A table larger than this would not fit in 32 bits of bytes.
inline constexpr uint64_t kMaxRecordCount = uint64_t{1} << 27;
