// Hostile inputs, end to end on the real patcher: cut-off payloads, index
// files and entries (damaged payload fields are in the app's payload
// tests). Each gets its own message, and no byte of the archive is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "archive/index_entry.h"
#include "payload/patch_format.h"
#include "tests/support/archive_snapshot.h"
#include "tests/support/patcher_process.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/bytes.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;
using testing_support::ArchiveSnapshot;
using testing_support::TempDir;

constexpr char kPrompt[] = "Press Any Key...";

unsigned g_inputsTried = 0;

// Runs `exe` on the archive in `dir` and checks output, exit status (3 for
// every refusal, 0 only after "Success!") and that the archive is byte for
// byte what it was.
void ExpectRefused(const fs::path& dir, const fs::path& exe, const std::string& expected,
                   const std::string& what) {
  const auto before = ArchiveSnapshot::Take(dir);
  const auto r = testing_support::RunPatchIn(dir, exe);
  ++g_inputsTried;
  EXPECT_EQ(r.output, expected + kPrompt) << what;
  const std::string success = "Success!\n";
  const bool succeeded =
      expected.size() >= success.size() &&
      expected.compare(expected.size() - success.size(), success.size(), success) == 0;
  EXPECT_EQ(r.exitCode, succeeded ? 0 : 3) << what;
  EXPECT_TRUE(ArchiveSnapshot::Take(dir) == before) << what << ": archive written";
}

// A payload's pieces, written raw so that any field can lie.
struct RawPayload {
  Bytes data;
  std::vector<PatchRecord> records;
  PatchHeader header{PATCH_VERSION, 1, 0, 0};
  bool autoTable = true;  // tableOffset and recordCount from the records

  Bytes Tail(uint64_t imageLength) {
    Bytes out = data;
    if (autoTable) {
      header.tableOffset = static_cast<uint32_t>(imageLength + data.size());
      header.recordCount = static_cast<uint32_t>(records.size());
    }
    for (const PatchRecord& r : records) {
      const Bytes b = authoring::EncodeRecord(r);
      out.insert(out.end(), b.begin(), b.end());
    }
    const Bytes h = authoring::EncodeHeader(header);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), PATCH_MAGIC, PATCH_MAGIC + PATCH_MAGIC_LENGTH);
    return out;
  }
};

class HostileInputs : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { std::printf("hostile inputs tried: %u\n", g_inputsTried); }

  uint64_t ImageLength() const { return fs::file_size(testing_support::PatcherUnderTest()); }

  fs::path WriteExe(const fs::path& dir, const Bytes& tail) {
    const fs::path exe = dir / "patch.exe";
    authoring::WriteExecutableWithTail(testing_support::PatcherUnderTest(), tail, exe);
    return exe;
  }

  // Two good data records on part 0.
  RawPayload GoodPayload(uint64_t image) {
    RawPayload p;
    p.data = authoring::PatternBytes(32, 77);
    PatchRecord a{0, 3, PATCH_TYPE_DATA, static_cast<uint32_t>(image), 16, {}};
    PatchRecord b{0, 4, PATCH_TYPE_DATA, static_cast<uint32_t>(image + 16), 16, {}};
    p.records = {a, b};
    return p;
  }

  TempDir exeDir_;
  const Installation reference_ = Installation::WithCounts(authoring::kReferenceCounts);
};

TEST_F(HostileInputs, TruncatedPatchExecutables) {
  TempDir dir;
  reference_.Write(dir.path());
  const uint64_t image = ImageLength();
  const Bytes tail = GoodPayload(image).Tail(image);
  // Every boundary of the payload and the bytes around it.
  // Ends of the data, the record table and the header.
  const size_t data = 32, table = data + 64, header = table + 16;
  std::vector<size_t> cuts;
  for (size_t at : {size_t{0}, data, table, header, tail.size() - 4})
    for (size_t d : {0, 1, 2})
      for (int sign : {-1, 1})
        if (at + sign * static_cast<long>(d) < tail.size() && !(sign < 0 && d > at))
          cuts.push_back(at + sign * static_cast<long>(d));
  for (size_t k = 1; k <= 8; ++k) cuts.push_back(tail.size() - k);
  for (size_t cut : cuts) {
    const fs::path exe = WriteExe(exeDir_.path(), Bytes(tail.begin(), tail.begin() + cut));
    ExpectRefused(dir.path(), exe, "Can't find patch data\n", "cut at " + std::to_string(cut));
  }
  // The trailer intact but bytes missing in front of it: positions now
  // point past what the file holds.
  const std::pair<size_t, size_t> erased[] = {{0, data}, {data - 1, 1}, {data + 5, 1}};
  for (const auto& [from, count] : erased) {
    Bytes cutMiddle = tail;
    cutMiddle.erase(cutMiddle.begin() + from, cutMiddle.begin() + from + count);
    const fs::path exe = WriteExe(exeDir_.path(), cutMiddle);
    ExpectRefused(dir.path(), exe, "Invalid patch data\n",
                  std::to_string(count) + " bytes missing at " + std::to_string(from));
  }
}

TEST_F(HostileInputs, IndexFilesOfEveryLengthUpTo64Bytes) {
  TempDir dir;
  reference_.Write(dir.path());
  const uint64_t image = ImageLength();
  const fs::path exe = WriteExe(exeDir_.path(), GoodPayload(image).Tail(image));
  const Bytes realIndex = authoring::ReadFile(authoring::IndexPath(dir.path()));
  for (size_t length = 0; length <= 64; ++length) {
    const Bytes fills[] = {Bytes(realIndex.begin(), realIndex.begin() + length), Bytes(length, 0),
                           Bytes(length, 0xFF)};
    for (size_t f = 0; f < 3; ++f) {
      authoring::WriteFile(authoring::IndexPath(dir.path()), fills[f]);
      // Under 32 bytes there is no record; 0xFF records start no part;
      // any other first record starts part 0 with far too few entries.
      const bool noPartStart = length < 32 || f == 2;
      ExpectRefused(dir.path(), exe,
                    noPartStart ? "Can't open LINKDATA0.BIN\n" : "Invalid LINKDATA0.BIN\n",
                    "index of " + std::to_string(length) + " bytes, fill " + std::to_string(f));
    }
  }
}

TEST_F(HostileInputs, IndexesWithTooFewPartStarts) {
  const uint64_t image = ImageLength();
  const fs::path exe = WriteExe(exeDir_.path(), GoodPayload(image).Tail(image));
  struct Case {
    const char* name;
    std::function<void(Installation&)> damage;
    const char* expected;
  } cases[] = {
      {"no part start",
       [](Installation& i) {
         for (auto& part : i.parts) part[0].offsetOverride = 1;
       },
       "Can't open LINKDATA0.BIN\n"},
      {"only part 0 starts",
       [](Installation& i) {
         for (unsigned p = 1; p < 4; ++p) i.parts[p][0].offsetOverride = 1;
       },
       "Invalid LINKDATA0.BIN\n"},
      {"three runs", [](Installation& i) { i.parts[3].clear(); }, "Can't open LINKDATA3.BIN\n"},
      {"two runs",
       [](Installation& i) {
         i.parts[2].clear();
         i.parts[3].clear();
       },
       "Can't open LINKDATA2.BIN\n"},
      {"part 2 runs on into part 3", [](Installation& i) { i.parts[3][0].offsetOverride = 1; },
       "Invalid LINKDATA2.BIN\n"},
      {"records before part 0 but no part 0 start",
       [](Installation& i) { i.parts[0][0].offsetOverride = 1; }, "Invalid LINKDATA0.BIN\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Installation inst = reference_;
    c.damage(inst);
    inst.Write(dir.path());
    ExpectRefused(dir.path(), exe, c.expected, c.name);
  }
}

// One compressed entry, damaged; its part file ends on a 256-byte boundary
// so that a refused expansion writes not even a zero fill.
class DamagedEntries : public HostileInputs {
 protected:
  static constexpr unsigned kPart = 1;

  // Writes the installation with `entry` of part 1 compressed (and
  // damaged), pads part 1 and runs a data record for it.
  void Expect(Installation inst, uint32_t entry, uint32_t dataLength, const std::string& outcome,
              const std::string& what,
              const std::function<void(Bytes& part, Bytes& index)>& damage) {
    TempDir dir;
    inst.Write(dir.path());
    Bytes part = authoring::ReadFile(authoring::PartPath(dir.path(), kPart));
    Bytes index = authoring::ReadFile(authoring::IndexPath(dir.path()));
    damage(part, index);
    part.resize((part.size() + 255) / 256 * 256, 0);
    authoring::WriteFile(authoring::PartPath(dir.path(), kPart), part);
    authoring::WriteFile(authoring::IndexPath(dir.path()), index);
    authoring::Payload payload;
    payload.records.push_back(
        {kPart, entry, PATCH_TYPE_DATA, authoring::PatternBytes(dataLength, 5)});
    const fs::path exe = testing_support::MakePatch(dir.path(), payload);
    ExpectRefused(dir.path(), exe,
                  "Processing patch LINKDATA1-" + std::to_string(entry) + ": " + outcome +
                      "Failed: 1 of 1 patches were not applied\n",
                  what);
  }

  // Position of index record `entry` of part 1.
  static size_t RecordAt(uint32_t entry) { return (authoring::kReferenceCounts[0] + entry) * 32; }
  static void SetLe32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
  static void SetLe64(Bytes& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }
  static uint64_t GetLe64(const Bytes& b, size_t at) {
    uint64_t v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
  }
};

TEST_F(DamagedEntries, BlockTablesThatLie) {
  const uint32_t entry = 100;
  const Bytes decoded = authoring::PatternBytes(1000, 3);
  Installation inst = reference_;
  inst.parts[kPart][entry] =
      EntrySpec::Compressed(decoded, 256, authoring::BlockPolicy::kAllCompressed);
  // Where the entry's stored bytes begin in the part file.
  const uint64_t at = inst.IndexRecords()[RecordAt(entry) / 32].offset;
  const std::string kRefused = "\tCan't expand data\n";
  struct Case {
    const char* name;
    std::function<void(Bytes& part, Bytes& index)> damage;
  } cases[] = {
      {"block count 0", [&](Bytes& p, Bytes&) { SetLe32(p, at + 4, 0); }},
      {"block count one short", [&](Bytes& p, Bytes&) { SetLe32(p, at + 4, 3); }},
      {"block count one over", [&](Bytes& p, Bytes&) { SetLe32(p, at + 4, 5); }},
      {"block count 2^32 - 1", [&](Bytes& p, Bytes&) { SetLe32(p, at + 4, 0xFFFFFFFF); }},
      {"block size 0", [&](Bytes& p, Bytes&) { SetLe32(p, at, 0); }},
      {"block size halved", [&](Bytes& p, Bytes&) { SetLe32(p, at, 128); }},
      {"block size 2^32 - 1", [&](Bytes& p, Bytes&) { SetLe32(p, at, 0xFFFFFFFF); }},
      {"block past the stored bytes",
       [&](Bytes& p, Bytes&) { SetLe32(p, at + 12 + 12, 0x100000); }},
      {"block length 2^32 - 1", [&](Bytes& p, Bytes&) { SetLe32(p, at + 12, 0xFFFFFFFF); }},
      {"compressed block of 4 bytes", [&](Bytes& p, Bytes&) { SetLe32(p, at + 12, 4); }},
      {"compressed block of 0 bytes", [&](Bytes& p, Bytes&) { SetLe32(p, at + 12, 0); }},
      {"block claims to be raw", [&](Bytes& p, Bytes&) { SetLe32(p, at + 12, 256); }},
      {"damaged stream", [&](Bytes& p, Bytes&) { p[at + 128 + 10] ^= 0x55; }},
      {"decoded size one more", [&](Bytes&, Bytes& i) { SetLe64(i, RecordAt(entry) + 8, 1001); }},
      {"decoded size one less", [&](Bytes&, Bytes& i) { SetLe64(i, RecordAt(entry) + 8, 999); }},
      {"decoded size a placeholder",
       [&](Bytes&, Bytes& i) { SetLe64(i, RecordAt(entry) + 8, 0x14500000); }},
      {"stored size under the header",
       [&](Bytes&, Bytes& i) { SetLe64(i, RecordAt(entry) + 16, 11); }},
      {"stored size cuts the last block",
       [&](Bytes&, Bytes& i) {
         SetLe64(i, RecordAt(entry) + 16, GetLe64(i, RecordAt(entry) + 16) - 1);
       }},
  };
  for (const Case& c : cases) {
    const bool placeholder = std::string(c.name) == "decoded size a placeholder";
    // A placeholder size reads as 0: a record of any length meets "Can't expand".
    Expect(inst, entry, placeholder ? 16 : 1000, kRefused, c.name, c.damage);
  }
}

TEST_F(DamagedEntries, StoredBytesPastTheEndOfThePart) {
  const uint32_t last = authoring::kReferenceCounts[kPart] - 1;
  Installation inst = reference_;
  inst.parts[kPart][last] = EntrySpec::Compressed(authoring::PatternBytes(3000, 9), 1024);
  for (uint64_t extra : {uint64_t{1}, uint64_t{300}, uint64_t{1} << 20, uint64_t{1} << 31}) {
    Expect(inst, last, 3000, "\tCan't expand data\n", "stored size +" + std::to_string(extra),
           [&](Bytes& part, Bytes& index) {
             const size_t rec = RecordAt(last);
             const uint64_t offset = GetLe64(index, rec);
             // Past the padded end of the part, whatever the padding.
             const uint64_t padded = (part.size() + 255) / 256 * 256;
             SetLe64(index, rec + 16, padded - offset + extra);
           });
  }
}

TEST_F(HostileInputs, MotionHeadersCutOffByTheEndOfThePart) {
  const uint32_t last = authoring::kReferenceCounts[2] - 1;
  Installation inst = reference_;
  inst.parts[2][last] = EntrySpec::Motion(authoring::PatternBytes(0x8400, 4));
  const uint64_t at =
      inst.IndexRecords()[authoring::kReferenceCounts[0] + authoring::kReferenceCounts[1] + last]
          .offset;
  authoring::Payload payload;
  payload.records.push_back({2, last, PATCH_TYPE_MOTION, authoring::PatternBytes(0x8400, 8)});
  const std::string expected = "Processing patch LINKDATA2-" + std::to_string(last) +
                               ": \tCan't locate motion data\n"
                               "Failed: 1 of 1 patches were not applied\n";
  // The index promises the whole entry; the part file ends inside the
  // header, or it ends right where the index says the entry does.
  for (uint64_t keep = 0; keep <= 16 + 0x8400; keep += keep < 48 ? 1 : 0x1000) {
    TempDir dir;
    inst.Write(dir.path());
    const fs::path partPath = authoring::PartPath(dir.path(), 2);
    Bytes part = authoring::ReadFile(partPath);
    part.resize(at + keep);
    authoring::WriteFile(partPath, part);
    if (keep >= 12) {
      Bytes index = authoring::ReadFile(authoring::IndexPath(dir.path()));
      const uint64_t stored = keep;
      std::memcpy(
          index.data() +
              (authoring::kReferenceCounts[0] + authoring::kReferenceCounts[1] + last) * 32 + 16,
          &stored, 8);
      authoring::WriteFile(authoring::IndexPath(dir.path()), index);
    }
    const fs::path exe = testing_support::MakePatch(dir.path(), payload);
    ExpectRefused(dir.path(), exe, expected,
                  "part cut " + std::to_string(keep) + " bytes into the entry");
  }
}

}  // namespace
