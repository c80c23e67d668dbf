/*
 * Builds the sample installation in memory, part by part and in index order. SampleKindOf alone
 * decides what an entry is, and the content is derived from part and index, so repeated runs
 * produce the same entries.
 */
#include "tools/sample-installation/sample_layout.h"

#include <string>

#include "archive/motion_locator.h"

namespace {

// Text-like bytes, so that zlib has something to compress.
authoring::Bytes SampleText(unsigned part, uint32_t index, size_t length) {
  const std::string line = "sample entry " + std::to_string(part) + "-" + std::to_string(index) +
                           " of the generated installation\n";
  authoring::Bytes out;
  out.reserve(length);
  // Whole numbered lines are appended until the length is reached or passed; the resize below then
  // cuts the last one, usually in mid-line.
  for (size_t n = 0; out.size() < length; ++n) {
    const std::string numbered = std::to_string(n) + ": " + line;
    out.insert(out.end(), numbered.begin(), numbered.end());
  }
  out.resize(length);
  return out;
}

authoring::Bytes MotionEntry(unsigned part, uint32_t index) {
  const authoring::Bytes region = SampleText(part, index, kMotionRegionSize);
  // The shifted index gives the tail a different label from the region: entry 20 of part 2 has a
  // tail reading 2-1000020.
  const authoring::Bytes tail = SampleText(part, index + 1000000, 512);
  return authoring::EntrySpec::Motion(region, index % 2 == 0 ? 3 : 4, tail).stored;
}

}  // namespace

SampleKind SampleKindOf(unsigned part, uint32_t index) {
  if (index == 0) return SampleKind::kPlain;  // part starts stay plain
  // The remainders keep the kinds apart within part 2: index 60 leaves 20 and is plain motion,
  // index 70 leaves 30 and is compressed.
  if (part == 2 && index % 40 == 20) return SampleKind::kMotion;
  if (part == 2 && index % 40 == 30) return SampleKind::kCompressedMotion;
  if (part == 1 && index % 100 == 50) return SampleKind::kCompressed;
  if (part == 3 && index % 250 == 125) return SampleKind::kCompressed;
  return SampleKind::kPlain;
}

authoring::Installation MakeSampleInstallation() {
  using authoring::EntrySpec;
  authoring::Installation inst;
  for (unsigned part = 0; part < 4; ++part) {
    const uint32_t count = authoring::kReferenceCounts[part];
    inst.parts[part].reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      switch (SampleKindOf(part, i)) {
        case SampleKind::kPlain:
          // Lengths run from 64 to 127 bytes, so no plain entry is empty; index 130 gets 64 + 2 =
          // 66.
          inst.parts[part].push_back(EntrySpec::Uncompressed(SampleText(part, i, 64 + i % 64)));
          break;
        case SampleKind::kCompressed:
          inst.parts[part].push_back(
              EntrySpec::Compressed(SampleText(part, i, kSampleCompressedSize), 0x4000));
          break;
        case SampleKind::kMotion:
          inst.parts[part].push_back(EntrySpec::Uncompressed(MotionEntry(part, i)));
          break;
        case SampleKind::kCompressedMotion:
          inst.parts[part].push_back(EntrySpec::Compressed(MotionEntry(part, i), 0x4000));
          break;
      }
    }
  }
  return inst;
}
