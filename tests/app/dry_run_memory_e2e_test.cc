// --check holds in memory only what the run reads back: an entry expanded
// and overwritten costs no memory, a delta's result nothing (it is written
// behind the base it reads), an earlier record's bytes only what a later
// record on the same entry reads (a motion record the header), while
// records that read bytes written before (a motion record in an expanded
// copy, a delta on one) still see them (the fixture makes every run with
// --check first and requires the same lines). Whatever an entry's size,
// what it must keep beyond a fixed amount goes to a temporary file outside
// the game folder, which is gone when the dry run ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "archive/motion_locator.h"
#include "hash/sha256.h"
#include "platform/file_overlay.h"
#include "tests/app/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;
using authoring::Payload;
using authoring::PatternBytes;

constexpr unsigned kPart = 1;
constexpr uint32_t kEntry = 5;

class DryRunMemoryEndToEnd : public e2e::PatcherRun {
 protected:
  // The most --check says it held.
  uint64_t HeldByCheck(const Payload& payload) {
    const fs::path exe = testing_support::MakePatch(exeDir_.path(), payload);
    std::vector<std::string> argv = testing_support::PatcherLauncher();
    // Natively, its temporary file goes to a folder of the test's own.
    testing_support::TempDir temporaries;
    if (argv.empty()) argv = {"env", "TMPDIR=" + temporaries.path().string()};
    argv.insert(argv.end(), {fs::absolute(exe).string(), "--check"});
    const std::string output = testing_support::RunProgram(argv, dir_.path()).output;
    EXPECT_TRUE(fs::is_empty(temporaries.path())) << "the dry run left a file behind";
    const std::string lead = "The dry run held at most ";
    const size_t at = output.find(lead);
    if (at == std::string::npos) {
      ADD_FAILURE() << output;
      return UINT64_MAX;
    }
    return std::stoull(output.substr(at + lead.size()));
  }
};

TEST_F(DryRunMemoryEndToEnd, HoldsOnlyWhatALaterReadNeeds) {
  constexpr uint32_t kDecoded = 3u << 20;
  const Bytes motionEntry = EntrySpec::Motion(PatternBytes(kMotionRegionSize, 2), 3).stored;
  struct Case {
    const char* name;
    EntrySpec entry;
    std::vector<authoring::PayloadRecord> records;
    bool checked;
    uint64_t mostHeld;    // bytes
    bool groups = false;  // small changes in a delta group
    int exitCode = 0;
  };
  const Bytes big = PatternBytes(kDecoded, 7);
  const Bytes region = PatternBytes(kMotionRegionSize, 8);
  // A delta over several pieces and their margins: 1 % of it changed.
  constexpr uint32_t kLarge = 13u << 20;
  // What a dry run keeps in memory at most; the rest of what it must keep
  // goes to its temporary file.
  constexpr uint64_t kInMemory = platform::OverlayUsage::kMemoryLimit;
  static_assert(kLarge > kInMemory);
  const Bytes base = PatternBytes(kLarge, 4);
  Bytes changed = base;
  for (size_t at = 0; at < changed.size(); at += 100) changed[at] ^= 0x5A;
  Bytes touched = base;
  for (size_t at = 0; at < touched.size(); at += touched.size() / 3) touched[at] ^= 0x5A;
  const auto delta = [&](const Bytes& from, const Bytes& to) {
    authoring::PayloadRecord record{kPart, kEntry, PATCH_TYPE_DATA, to};
    record.base = Sha256Of(from.data(), from.size());
    record.baseData = from;
    return record;
  };
  const Case cases[] = {
      {"a delta record", EntrySpec::Uncompressed(base), {delta(base, changed)}, true, 4096},
      {"a delta group's member",
       EntrySpec::Uncompressed(base),
       {delta(base, touched)},
       true,
       4096,
       true},
      // The delta reads its base from the expanded copy, which does not
      // all stay in memory.
      {"a delta record on a compressed entry",
       EntrySpec::Compressed(base, 0x4000),
       {delta(base, changed)},
       true,
       kInMemory},
      // The delta reads all the first record wrote (the base's own bytes,
      // so that its base check holds).
      {"a data record, then a delta record on the same entry",
       EntrySpec::Uncompressed(base),
       {{kPart, kEntry, PATCH_TYPE_DATA, base}, delta(base, changed)},
       true,
       kInMemory},
      {"a data record on a compressed entry, then a delta record on it",
       EntrySpec::Compressed(base, 0x4000),
       {{kPart, kEntry, PATCH_TYPE_DATA, base}, delta(base, changed)},
       true,
       kInMemory},
      // The second overwrites the first whole: neither is held.
      {"two data records on one entry",
       EntrySpec::Uncompressed(base),
       {{kPart, kEntry, PATCH_TYPE_DATA, changed},
        {kPart, kEntry, PATCH_TYPE_DATA, PatternBytes(kLarge, 9)}},
       false,
       4096},
      // Expanded, then overwritten whole: neither the copy nor the data is
      // held, only the index record that names the copy.
      {"a data record on a compressed entry",
       EntrySpec::Compressed(PatternBytes(kDecoded, 3), 0x4000),
       {{kPart, kEntry, PATCH_TYPE_DATA, big}},
       true,
       4096},
      // The motion record finds its region in the first record's bytes.
      {"a data record, then a motion record on the same entry",
       EntrySpec::Uncompressed(motionEntry),
       {{kPart, kEntry, PATCH_TYPE_DATA, motionEntry}, {kPart, kEntry, PATCH_TYPE_MOTION, region}},
       false,
       kMotionHeaderBytesRead},
      // The first is refused once it expanded the entry: the motion record
      // finds its header in the expansion's copy.
      {"a data record refused after its expansion, then a motion record",
       EntrySpec::Compressed(motionEntry, 0x4000),
       {{kPart, kEntry, PATCH_TYPE_DATA, PatternBytes(motionEntry.size() + 16, 5)},
        {kPart, kEntry, PATCH_TYPE_MOTION, region}},
       false,
       2 * motionEntry.size(),
       false,
       e2e::kExitRefused},
      // Expanded, then the region located in the copy's header.
      {"a motion record in an expanded copy",
       EntrySpec::Compressed(motionEntry, 0x4000),
       {{kPart, kEntry, PATCH_TYPE_MOTION, region}},
       true,
       2 * motionEntry.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
    inst.parts[kPart][kEntry] = c.entry;
    Install(inst);
    fs::remove(dir_.path() / "LINKDATA.undo");
    Payload payload;
    payload.records = c.records;
    payload.checked = c.checked;
    // Records that know their base are stored as deltas, the others raw.
    payload.compress = std::any_of(c.records.begin(), c.records.end(),
                                   [](const auto& r) { return !r.baseData.empty(); });
    payload.alwaysDelta = payload.compress && !c.groups;
    payload.deltaGroups = c.groups;
    EXPECT_LE(HeldByCheck(payload), c.mostHeld);
    const auto run = Run(payload);  // --check first: the same lines
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
  }
}

}  // namespace
