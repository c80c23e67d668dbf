/*
 * Lays out an installation in memory and writes its part files, then its index. Entries are built
 * as stored bytes plus the index values that describe them. PlaceEntries works out the offsets for
 * both Write and IndexRecords, from the same entries and alignment, which keeps the index in step
 * with the part files unless an entry overrides its offset.
 */
#include "tools/authoring/installation.h"

#include <string>

#include "archive/archive_folder.h"
#include "archive/motion_locator.h"

namespace authoring {

EntrySpec EntrySpec::Uncompressed(Bytes data) {
  EntrySpec e;
  e.size = data.size();
  e.storedSize = data.size();
  e.stored = std::move(data);
  return e;
}

EntrySpec EntrySpec::Compressed(const Bytes& decoded, uint32_t blockSize, BlockPolicy policy) {
  EntrySpec e;
  e.stored = EncodeCompressedEntry(decoded, blockSize, policy);
  e.size = decoded.size();
  e.storedSize = e.stored.size();
  e.compression = 1;
  return e;
}

Bytes MotionHeader(uint32_t sectionCount) {
  Bytes h;
  PutLe32(h, sectionCount);
  PutLe32(h, kMotionSection0Size);
  PutLe32(h, kMotionSection1Size);
  // Section 2 gets 0x200, section 3 gets 0x300, and so on; the resize below fills the rest of the
  // header with zeros.
  for (uint32_t s = 2; s < sectionCount; ++s) PutLe32(h, 0x100 * s);
  h.resize(MotionHeaderLengthFor(sectionCount), 0);
  return h;
}

EntrySpec EntrySpec::Motion(const Bytes& region, uint32_t sectionCount, const Bytes& tail) {
  Bytes data = MotionHeader(sectionCount);
  data.insert(data.end(), region.begin(), region.end());
  data.insert(data.end(), tail.begin(), tail.end());
  return Uncompressed(std::move(data));
}

Installation Installation::WithCounts(const uint32_t (&counts)[4], size_t entryLength) {
  Installation inst;
  for (unsigned p = 0; p < 4; ++p) {
    inst.parts[p].reserve(counts[p]);
    // Entry 5 of part 2 uses seed 200005. Seeds stay distinct across parts while each part has at
    // most 100000 entries.
    for (uint32_t i = 0; i < counts[p]; ++i)
      inst.parts[p].push_back(EntrySpec::Uncompressed(PatternBytes(entryLength, p * 100000 + i)));
  }
  return inst;
}

namespace {

uint64_t AlignUp(uint64_t v, uint32_t a) { return a <= 1 ? v : (v + a - 1) / a * a; }

// Offset of each entry of a part; entry 0 at 0, and no later entry at 0,
// or it would start a new part.
std::vector<uint64_t> PlaceEntries(const std::vector<EntrySpec>& entries, uint32_t alignment) {
  std::vector<uint64_t> offsets;
  uint64_t end = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    uint64_t at = AlignUp(end, alignment);
    // Reached when the entries so far are empty: with alignment 16, an empty entry 0 leaves `end`
    // at 0, and entry 1 goes to 16.
    if (i > 0 && at == 0) at = alignment > 0 ? alignment : 1;
    offsets.push_back(at);
    end = at + entries[i].stored.size();
  }
  return offsets;
}

}  // namespace

std::vector<IndexEntry> Installation::IndexRecords() const {
  std::vector<IndexEntry> records = leadingRecords;
  for (const auto& entries : parts) {
    const auto offsets = PlaceEntries(entries, entryAlignment);
    for (size_t i = 0; i < entries.size(); ++i) {
      const EntrySpec& e = entries[i];
      records.push_back(
          IndexEntry{e.offsetOverride.value_or(offsets[i]), e.size, e.storedSize, e.compression});
    }
  }
  return records;
}

std::filesystem::path PartPath(const std::filesystem::path& dir, unsigned part) {
  return dir / ArchiveFolder::FileName(part);
}

std::filesystem::path IndexPath(const std::filesystem::path& dir) {
  return dir / ArchiveFolder::FileName(kIndexFileNumber);
}

void Installation::Write(const std::filesystem::path& dir) const {
  for (unsigned p = 0; p < 4; ++p) {
    const auto offsets = PlaceEntries(parts[p], entryAlignment);
    Bytes file;
    for (size_t i = 0; i < parts[p].size(); ++i) {
      // Fills the gap before the entry with zeros. An offset is never below the previous entry's
      // end, so this cuts nothing off.
      file.resize(offsets[i], 0);
      file.insert(file.end(), parts[p][i].stored.begin(), parts[p][i].stored.end());
    }
    WriteFile(PartPath(dir, p), file);
  }
  Bytes index;
  // Four 64-bit values make 32 bytes a record, so record 3, counting from 0, starts at byte 96.
  for (const IndexEntry& r : IndexRecords()) {
    PutLe64(index, r.offset);
    PutLe64(index, r.size);
    PutLe64(index, r.storedSize);
    PutLe64(index, r.compression);
  }
  WriteFile(IndexPath(dir), index);
}

}  // namespace authoring
