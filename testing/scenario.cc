#include "testing/scenario.h"

#include <fstream>
#include <stdexcept>

#include "payload/patch_format.h"
#include "tools/authoring/bytes.h"

namespace reliability {

using authoring::EntrySpec;

namespace {

// Compressible content, so that blocks really go through zlib.
Bytes Compressible(size_t length, uint32_t seed) {
  const Bytes motif = authoring::PatternBytes(48, seed);
  Bytes out(length);
  // The motif repeats every 48 bytes and its values rise by one every 4096, so distant stretches
  // differ: byte 4096 is motif[16] + 1.
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(motif[i % 48] + i / 4096);
  return out;
}

struct Builder {
  Scenario s;

  Builder() { s.installation = authoring::Installation::WithCounts(authoring::kReferenceCounts); }

  void PlainData(unsigned part, uint32_t entry, uint32_t seed) {
    const size_t length = s.installation.parts[part][entry].stored.size();
    s.records.push_back({part, entry, PATCH_TYPE_DATA, 0, authoring::PatternBytes(length, seed)});
  }
  void PlainMotion(unsigned part, uint32_t entry, uint32_t seed) {
    s.installation.parts[part][entry] =
        EntrySpec::Motion(authoring::PatternBytes(kRegion, seed), 3, Bytes(40, 7));
    s.records.push_back(
        {part, entry, PATCH_TYPE_MOTION, 16, authoring::PatternBytes(kRegion, seed + 1)});
  }
  void CompressedData(unsigned part, uint32_t entry, uint32_t length, uint32_t blockSize,
                      authoring::BlockPolicy policy, uint32_t seed) {
    const Bytes decoded = Compressible(length, seed);
    s.installation.parts[part][entry] = EntrySpec::Compressed(decoded, blockSize, policy);
    s.decoded[{part, entry}] = decoded;
    s.records.push_back(
        {part, entry, PATCH_TYPE_DATA, 0, authoring::PatternBytes(length, seed + 1)});
  }
  void CompressedMotion(unsigned part, uint32_t entry, uint32_t seed) {
    Bytes decoded = authoring::MotionHeader(4);
    const Bytes region = Compressible(kRegion + 64, seed);
    decoded.insert(decoded.end(), region.begin(), region.end());
    s.installation.parts[part][entry] = EntrySpec::Compressed(decoded, 0x4000);
    s.decoded[{part, entry}] = decoded;
    s.records.push_back(
        {part, entry, PATCH_TYPE_MOTION, 32, authoring::PatternBytes(kRegion, seed + 1)});
  }

  // Points entry `mover`'s index record `delta` bytes behind entry
  // `anchor`'s stored bytes.
  void Share(unsigned part, uint32_t mover, uint32_t anchor, uint64_t delta) {
    uint32_t first = 0;
    for (unsigned p = 0; p < part; ++p)
      first += static_cast<uint32_t>(s.installation.parts[p].size());
    s.installation.parts[part][mover].offsetOverride =
        s.installation.IndexRecords()[first + anchor].offset + delta;
  }

  void Resize(unsigned part, uint32_t entry, uint32_t length, uint32_t seed) {
    const Bytes data = authoring::PatternBytes(length, seed);
    s.decoded[{part, entry}] = data;
    s.records.push_back({part, entry, PATCH_TYPE_DATA, 0, data, true});
  }

  // 33792 bytes, 1024 more than two of the 0x4000 blocks that CompressedMotion asks for.
  static constexpr uint32_t kRegion = 0x8400;
};

}  // namespace

authoring::Payload Scenario::MakePayload() const {
  authoring::Payload payload;
  for (const PlannedRecord& r : records) {
    payload.records.push_back({r.part, r.entry, r.type, r.data});
    payload.records.back().resize = r.resize;
  }
  return payload;
}

Scenario Scenario::Small() {
  Builder b;
  b.PlainData(0, 12, 11);
  b.CompressedData(1, 7, 1000, 256, authoring::BlockPolicy::kSmaller, 21);
  b.CompressedMotion(2, 5, 31);
  b.PlainMotion(3, 9, 41);
  b.CompressedData(3, 20, 700, 512, authoring::BlockPolicy::kAllCompressed, 51);
  b.PlainData(3, 21, 61);
  // The scenario is a member of b, so a plain return would copy it.
  return std::move(b.s);
}

Scenario Scenario::Large(unsigned expansions, uint32_t entryBytes) {
  Builder b;
  for (unsigned k = 0; k < expansions; ++k) {
    const uint32_t entry = 100 + 2 * k;
    if (k % 4 == 3) {
      b.CompressedMotion(3, entry, 1000 + 10 * k);
    } else {
      b.CompressedData(3, entry, entryBytes, 0x8000, authoring::BlockPolicy::kSmaller,
                       1000 + 10 * k);
    }
    // In-place writes between the expansions.
    b.PlainData(3, entry + 1, 5000 + k);
  }
  return std::move(b.s);
}

Scenario Scenario::Relocations() {
  Builder b;
  auto& part0 = b.s.installation.parts[0];
  part0[12] = EntrySpec::Uncompressed(authoring::PatternBytes(64, 71));
  part0[13] = part0[12];
  b.Share(0, 13, 12, 0);
  b.s.decoded[{0, 13}] = part0[13].stored;
  b.s.records.push_back({0, 13, PATCH_TYPE_DATA, 0, authoring::PatternBytes(64, 72)});
  b.PlainData(0, 20, 73);
  b.PlainMotion(3, 9, 74);
  b.Share(3, 10, 9, 100);  // inside the motion region
  b.s.decoded[{3, 9}] = b.s.installation.parts[3][9].stored;
  b.CompressedData(1, 7, 1000, 256, authoring::BlockPolicy::kSmaller, 75);
  b.Resize(0, 30, 300, 76);
  b.s.installation.parts[2][8] =
      EntrySpec::Compressed(Compressible(2000, 77), 512, authoring::BlockPolicy::kAllCompressed);
  b.Resize(2, 8, 100, 78);
  return std::move(b.s);
}

Scenario Scenario::LargeResizes(unsigned resizes, uint32_t entryBytes) {
  Builder b;
  for (unsigned k = 0; k < resizes; ++k) {
    const uint32_t entry = 100 + 2 * k;
    b.Resize(3, entry, entryBytes, 3000 + 10 * k);
    b.PlainData(3, entry + 1, 7000 + k);
  }
  return std::move(b.s);
}

namespace {
// One bulk read: these checks read whole archives after every run.
Bytes ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  Bytes data(std::filesystem::file_size(path));
  // Asks for the full size found above, so a file that turns out shorter raises an error instead
  // of giving partial data.
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return data;
}
}  // namespace

ArchiveFiles ReadArchiveFiles(const std::filesystem::path& dir) {
  ArchiveFiles files;
  for (unsigned p = 0; p < 4; ++p) files.push_back(ReadWhole(authoring::PartPath(dir, p)));
  files.push_back(ReadWhole(authoring::IndexPath(dir)));
  return files;
}

void WriteArchiveFiles(const std::filesystem::path& dir, const ArchiveFiles& files) {
  // `files` must hold all five elements, in the order ReadArchiveFiles gives them.
  for (unsigned p = 0; p < 4; ++p) authoring::WriteFile(authoring::PartPath(dir, p), files[p]);
  authoring::WriteFile(authoring::IndexPath(dir), files[4]);
}

}  // namespace reliability
