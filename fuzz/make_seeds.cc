// Writes the seed corpora of the fuzz targets from the project's own
// generators: real payloads, index files, compressed and motion entries.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "archive/index_entry.h"
#include "journal/undo_journal_scan.h"
#include "journal/undo_record.h"
#include "testing/scenario.h"
#include "tools/authoring/bytes.h"
#include "tools/authoring/compressed_entry_encoder.h"
#include "tools/authoring/installation.h"

namespace fs = std::filesystem;
using authoring::Bytes;

namespace {

void Put(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  authoring::WriteFile(dir / name, bytes);
}

// Lays out an input for the targets that take an index entry off the front and use the rest as the
// part file: four 64-bit fields in record order, then the part's bytes. Nothing is checked against
// partBytes, so the caller must keep offset and sizes in step with them.
Bytes EntryThenBytes(uint64_t offset, uint64_t size, uint64_t storedSize, uint64_t compression,
                     const Bytes& partBytes) {
  Bytes out;
  authoring::PutLe64(out, offset);
  authoring::PutLe64(out, size);
  authoring::PutLe64(out, storedSize);
  authoring::PutLe64(out, compression);
  out.insert(out.end(), partBytes.begin(), partBytes.end());
  return out;
}

// Writes the records field by field, little-endian, in the order the index fuzzer copies them back
// into IndexEntry.
Bytes Index(const authoring::Installation& inst) {
  Bytes out;
  for (const IndexEntry& r : inst.IndexRecords()) {
    authoring::PutLe64(out, r.offset);
    authoring::PutLe64(out, r.size);
    authoring::PutLe64(out, r.storedSize);
    authoring::PutLe64(out, r.compression);
  }
  return out;
}

// A journal of format `version`: a finished run, then an interrupted one.
Bytes JournalSeed(uint32_t version) {
  using namespace undo_layout;
  const auto header = JournalFileHeader(version);
  Bytes file(header.begin(), header.end());
  for (uint32_t n = 0; n < 2; ++n) {
    UndoRecord record;
    record.version = version;
    record.time = 1'797'000'000 + n;
    record.patchHash = JournalHashOf(version, &n, sizeof n);
    record.patchName = "Patch" + std::to_string(n) + ".exe";
    record.lengths = {1000, 2000, 3000, 4000, 640};
    record.ranges.push_back({0, 16, authoring::PatternBytes(37, n)});
    record.ranges.push_back({kIndexFileNumber, 64, authoring::PatternBytes(32, n + 1)});
    Bytes bytes = EncodeUndoRecord(record);
    JournalDigest checksum;
    std::memcpy(checksum.data(), &bytes[kChecksumAt], checksum.size());
    const auto seal = MakeSeal(bytes.size(), checksum);
    std::copy(seal.begin(), seal.end(), bytes.begin());
    if (n == 0) {
      const JournalDigest end = EndDigests(version, JournalHashOf(version, "after", 5),
                                           JournalHashOf(version, "patch", 5));
      std::copy(end.begin(), end.end(), bytes.begin() + kAfterHashAt);
      const auto check = EndCheck(checksum, end);
      std::copy(check.begin(), check.end(), bytes.begin() + kEndCheckAt);
      for (int i = 0; i < 4; ++i) bytes[kStateAt + i] = static_cast<uint8_t>(kStateDone >> (8 * i));
    }
    file.insert(file.end(), bytes.begin(), bytes.end());
  }
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds CORPUS_DIR\n");
    return 2;
  }
  const fs::path root = argv[1];
  using reliability::Scenario;

  // Whole runs: the small scenario's payload, and each record on its own.
  const Scenario small = Scenario::Small();
  Put(root / "patch_run", "all", small.MakePayload().Build(0));
  for (size_t k = 0; k < small.records.size(); ++k) {
    authoring::Payload one;
    const auto& r = small.records[k];
    one.records.push_back({r.part, r.entry, r.type, r.data});
    Put(root / "patch_run", "record" + std::to_string(k), one.Build(0));
  }
  // A record stored as the change from its base, the plain entry it replaces.
  {
    const auto& r = small.records[0];
    const Bytes& base = small.installation.parts[r.part][r.entry].stored;
    authoring::PayloadRecord delta{r.part, r.entry, r.type, r.data};
    delta.base = Sha256Of(base.data(), base.size());
    delta.baseData = base;
    authoring::Payload one;
    one.alwaysDelta = true;
    one.records.push_back(delta);
    Put(root / "patch_run", "delta", one.Build(0));
    Put(root / "payload", "delta", one.Build(4096));
    // The same change as a member of a delta group.
    one.alwaysDelta = false;
    one.deltaGroups = true;
    Put(root / "patch_run", "delta-group", one.Build(0));
    Put(root / "payload", "delta-group", one.Build(4096));
  }
  // Two entries of text wholly replaced: a group decoded against their
  // bases (whose bytes the small installation does not hold).
  {
    authoring::Payload two;
    two.deltaGroups = true;
    for (uint32_t k = 0; k < 2; ++k) {
      authoring::PayloadRecord r{0, 12 + k, PATCH_TYPE_DATA,
                                 authoring::TextLikeBytes(20000, 10 + k, 5)};
      r.baseData = authoring::TextLikeBytes(20000, 20 + k, 5);
      r.base = Sha256Of(r.baseData.data(), r.baseData.size());
      two.records.push_back(r);
    }
    Put(root / "patch_run", "delta-group-bases", two.Build(0));
    Put(root / "payload", "delta-group-bases", two.Build(4096));
  }
  Put(root / "payload", "all", small.MakePayload().Build(4096));
  Put(root / "payload", "empty", authoring::Payload{}.Build(100));

  // Undo journals of every format: a finished run, then an interrupted one.
  for (const uint32_t version :
       {undo_layout::kFormatVersionSha256, undo_layout::kFormatVersionXxh128,
        undo_layout::kFormatVersionPatchAtEnd})
    Put(root / "journal", "format" + std::to_string(version), JournalSeed(version));

  // Index files: a few parts of a few entries, with compressed entries and
  // leading records; the first byte picks the part.
  const uint32_t counts[4] = {3, 5, 2, 4};
  authoring::Installation inst = authoring::Installation::WithCounts(counts);
  inst.parts[1][2] = authoring::EntrySpec::Compressed(authoring::PatternBytes(300, 1), 128);
  inst.parts[3][1].compression = 1;
  inst.parts[3][1].size = 0;
  for (uint8_t part = 0; part < 4; ++part) {
    Bytes seed{part};
    const Bytes idx = Index(inst);
    seed.insert(seed.end(), idx.begin(), idx.end());
    Put(root / "index", "linkdata" + std::to_string(part), seed);
  }
  inst.leadingRecords.push_back({5, 5, 5, 0});
  Bytes lead{2};
  const Bytes idx = Index(inst);
  lead.insert(lead.end(), idx.begin(), idx.end());
  Put(root / "index", "leading", lead);

  // Compressed entries: decoded size, then the stored bytes.
  const Bytes text = authoring::PatternBytes(64, 9);
  Bytes repeated;
  for (int i = 0; i < 40; ++i) repeated.insert(repeated.end(), text.begin(), text.end());
  struct Case {
    const char* name;
    uint32_t blockSize;
    authoring::BlockPolicy policy;
  } cases[] = {{"mixed", 512, authoring::BlockPolicy::kSmaller},
               {"zlib", 1024, authoring::BlockPolicy::kAllCompressed},
               {"raw", 700, authoring::BlockPolicy::kAllRaw},
               {"oneblock", 4096, authoring::BlockPolicy::kAllCompressed}};
  for (const Case& c : cases) {
    const Bytes stored = authoring::EncodeCompressedEntry(repeated, c.blockSize, c.policy);
    Bytes seed;
    authoring::PutLe32(seed, static_cast<uint32_t>(repeated.size()));
    seed.insert(seed.end(), stored.begin(), stored.end());
    Put(root / "compressed_entry", c.name, seed);
    Put(root / "read_entry", c.name, EntryThenBytes(0, repeated.size(), stored.size(), 1, stored));
  }
  Put(root / "read_entry", "plain", EntryThenBytes(16, 32, 32, 0, authoring::PatternBytes(64, 3)));

  // Motion entries at offset 0 and further in, 3 and 4 sections.
  for (uint32_t sections : {3u, 4u}) {
    const auto e = authoring::EntrySpec::Motion(Bytes(0x8400, 0x11), sections, Bytes(8, 0));
    Put(root / "motion", "at0_" + std::to_string(sections),
        EntryThenBytes(0, e.size, e.storedSize, 0, e.stored));
    Bytes shifted(48, 0xEE);
    shifted.insert(shifted.end(), e.stored.begin(), e.stored.end());
    Put(root / "motion", "at48_" + std::to_string(sections),
        EntryThenBytes(48, e.size, e.storedSize, 0, shifted));
  }
  return 0;
}
