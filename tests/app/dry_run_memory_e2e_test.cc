// --check holds in memory only what the run reads back: a record's writes
// go once no later record aims at its entry, so an entry expanded and
// overwritten costs no memory, while records that read an earlier one's
// bytes (a second record on the same entry, a motion record in an expanded
// copy) still see them (the fixture makes every run with --check first and
// requires the same lines).
#include <gtest/gtest.h>

#include <string>

#include "archive/motion_locator.h"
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
    argv.insert(argv.end(), {fs::absolute(exe).string(), "--check"});
    const std::string output = testing_support::RunProgram(argv, dir_.path()).output;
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
    uint64_t mostHeld;  // bytes
  };
  const Bytes big = PatternBytes(kDecoded, 7);
  const Bytes region = PatternBytes(kMotionRegionSize, 8);
  const Case cases[] = {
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
       2 * motionEntry.size()},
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
    payload.compress = false;
    EXPECT_LE(HeldByCheck(payload), c.mostHeld);
    const auto run = Run(payload);  // --check first: the same lines
    EXPECT_EQ(run.exitCode, 0) << run.output;
  }
}

}  // namespace
