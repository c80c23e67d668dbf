// Writes the two game folders of one patch-size benchmark case, DIR/original
// and DIR/modified, of the reference layout with text-like entries:
//
//   flip3       3 bytes flipped in each of 20 entries of 300 KB
//   edits       5 edits of 1-4 KiB in each of 8 entries of 1 MiB
//   insert37    37 bytes inserted in each of 10 entries of 200 KB (the rest
//               shifted, the last 37 bytes dropped: entries keep their length)
//   replaced    10 entries of 100 KB wholly replaced
//   replaced80  80 of them, 8 MB (the most one group against its bases holds)
//   compressed  4 compressed entries of 500 KB, 3 bytes flipped, recompressed
//   motion      6 motion regions, 200 bytes changed in each
//   large       one entry of SIZE MiB (default 1024), 1 % of it changed in
//               runs of 4 KiB spread over it
//   largecompressed  the same, the entry stored block-compressed (16 KiB blocks)
//   largereplaced    one entry of SIZE MiB, wholly replaced by other words
//
//   delta_bench_case PATTERN DIR [SIZE]
// Every other entry holds 16 bytes. Besides the folders it writes
// DIR/replacement.bin, the changed entries' new bytes one after the other
// (for zstd -19 of the replacement data alone).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/authoring/bytes.h"
#include "tools/authoring/installation.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;

// Words from a small vocabulary, in an order of their own for each seed.
Bytes Words(size_t length, uint32_t seed) {
  static const char* const kWords[] = {"vertex", "0.125",  "bone", "frame", "texture", "-3.5",
                                       "weight", "normal", "uv",   "index", "1024",    "mesh"};
  uint32_t x = seed * 2654435761u + 12345;
  Bytes out;
  out.reserve(length + 16);
  while (out.size() < length) {
    x = x * 1664525u + 1013904223u;
    const char* w = kWords[(x >> 16) % 12];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    out.push_back((x >> 8) % 9 == 0 ? '\n' : ' ');
  }
  out.resize(length);
  return out;
}

struct Entry {
  unsigned part;
  uint32_t index;
  Bytes before, after;
  bool compressed = false;
  bool motion = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: delta_bench_case PATTERN DIR [SIZE_MIB]\n");
    return 2;
  }
  const std::string pattern = argv[1];
  const fs::path dir = argv[2];
  const size_t sizeMiB = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1024;
  std::vector<Entry> entries;
  const auto add = [&](unsigned part, uint32_t index, size_t length, uint32_t seed) -> Entry& {
    Bytes b = Words(length, seed);
    entries.push_back({part, index, b, b});
    return entries.back();
  };
  if (pattern == "flip3") {
    for (uint32_t k = 0; k < 20; ++k) {
      Entry& e = add(k % 4, 100 + 7 * k, 300000, k);
      for (size_t at : {size_t{17}, size_t{150000 + k}, size_t{299990}}) e.after[at] ^= 0x20;
    }
  } else if (pattern == "edits") {
    for (uint32_t k = 0; k < 8; ++k) {
      Entry& e = add(k % 4, 200 + 5 * k, 1 << 20, 40 + k);
      for (uint32_t j = 0; j < 5; ++j) {
        const Bytes fresh = authoring::PatternBytes(1024 * (1 + (j + k) % 4), 100 * k + j);
        std::copy(fresh.begin(), fresh.end(), e.after.begin() + 180000 * j + 999);
      }
    }
  } else if (pattern == "insert37") {
    for (uint32_t k = 0; k < 10; ++k) {
      Entry& e = add(k % 4, 300 + 3 * k, 200000, 60 + k);
      const Bytes ins = Words(37, 900 + k);
      e.after.insert(e.after.begin() + 1000 + 9000 * k, ins.begin(), ins.end());
      e.after.resize(200000);
    }
  } else if (pattern == "replaced") {
    for (uint32_t k = 0; k < 10; ++k) {
      Entry& e = add(k % 4, 400 + 3 * k, 100000, 80 + k);
      e.after = Words(100000, 5000 + k);
    }
  } else if (pattern == "replaced80") {
    // As many as one group against its bases holds: 8 MB.
    for (uint32_t k = 0; k < 80; ++k) {
      Entry& e = add(k % 4, 300 + k, 100000, 80 + k);
      e.after = Words(100000, 5000 + k);
    }
  } else if (pattern == "compressed") {
    for (uint32_t k = 0; k < 4; ++k) {
      Entry& e = add(1, 50 + 100 * k, 500000, 90 + k);
      e.compressed = true;
      for (size_t at : {size_t{3}, size_t{250000}, size_t{499000}}) e.after[at] ^= 0x20;
    }
  } else if (pattern == "motion") {
    for (uint32_t k = 0; k < 6; ++k) {
      Entry& e = add(2, 20 + 40 * k, 0x8400, 120 + k);
      e.motion = true;
      for (size_t at = 5000; at < 5200; ++at) e.after[at] ^= 0x11;
    }
  } else if (pattern == "large" || pattern == "largecompressed") {
    const size_t length = sizeMiB << 20;
    Entry& e = add(0, 10, length, 7);
    e.compressed = pattern == "largecompressed";
    // 1 %: runs of 4 KiB every 400 KiB.
    for (size_t at = 4096; at + 4096 <= length; at += 400 * 1024) {
      const Bytes fresh = authoring::PatternBytes(4096, static_cast<uint32_t>(at / 4096));
      std::copy(fresh.begin(), fresh.end(), e.after.begin() + static_cast<ptrdiff_t>(at));
    }
  } else if (pattern == "largereplaced") {
    const size_t length = sizeMiB << 20;
    add(0, 10, length, 7).after = Words(length, 70007);
  } else {
    std::fprintf(stderr, "delta_bench_case: unknown pattern %s\n", pattern.c_str());
    return 2;
  }
  Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
  const Bytes tail = Words(64, 3);
  const auto spec = [&](const Entry& e, const Bytes& b) {
    const Bytes entry = e.motion ? EntrySpec::Motion(b, 3, tail).stored : b;
    return e.compressed ? EntrySpec::Compressed(entry, 0x4000) : EntrySpec::Uncompressed(entry);
  };
  Bytes replacement;
  for (const Entry& e : entries) {
    inst.parts[e.part][e.index] = spec(e, e.before);
    replacement.insert(replacement.end(), e.after.begin(), e.after.end());
  }
  fs::create_directories(dir / "original");
  inst.Write(dir / "original");
  for (const Entry& e : entries) inst.parts[e.part][e.index] = spec(e, e.after);
  fs::create_directories(dir / "modified");
  inst.Write(dir / "modified");
  authoring::WriteFile(dir / "replacement.bin", replacement);
  return 0;
}
