// Writes archive installations: four part files and their shared index,
// for any layout and entries of any kind.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "archive/editions.h"
#include "archive/index_entry.h"
#include "tools/authoring/bytes.h"
#include "tools/authoring/compressed_entry_encoder.h"

namespace authoring {

// One entry as it is stored in its part, and the index values that
// describe it. Offsets are assigned when the installation is laid out.
struct EntrySpec {
  Bytes stored;
  uint64_t size = 0;
  uint64_t storedSize = 0;
  uint64_t compression = 0;
  // Forces the index offset (the bytes are still placed normally).
  std::optional<uint64_t> offsetOverride;

  static EntrySpec Uncompressed(Bytes data);
  static EntrySpec Compressed(const Bytes& decoded, uint32_t blockSize,
                              BlockPolicy policy = BlockPolicy::kSmaller);
  // An entry that begins with a motion header of `sectionCount` sections
  // (first two 0x3C00 and 0x4800), followed by `region` and `tail`.
  static EntrySpec Motion(const Bytes& region, uint32_t sectionCount = 3, const Bytes& tail = {});
};

// The header that starts a motion entry.
Bytes MotionHeader(uint32_t sectionCount);

// The reference layout's entry counts, part by part.
inline constexpr const uint32_t (&kReferenceCounts)[4] = kPartEntryCounts[0];

struct Installation {
  std::array<std::vector<EntrySpec>, 4> parts;
  // Records written to the index before part 0's run; they belong to no part.
  std::vector<IndexEntry> leadingRecords;
  // Entries start on multiples of this in their part file.
  uint32_t entryAlignment = 16;

  // Small distinct uncompressed entries, `counts[p]` in part p.
  static Installation WithCounts(const uint32_t (&counts)[4], size_t entryLength = 16);

  // The index records, in file order, as Write() lays them out.
  std::vector<IndexEntry> IndexRecords() const;
  // Writes LINKDATA0.BIN to LINKDATA3.BIN and LINKDATA.idx into `dir`.
  void Write(const std::filesystem::path& dir) const;
};

std::filesystem::path PartPath(const std::filesystem::path& dir, unsigned part);
std::filesystem::path IndexPath(const std::filesystem::path& dir);

}  // namespace authoring
