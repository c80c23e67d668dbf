// Index entries that name the same stored bytes (both on one offset, or
// one starting inside the other): a record on one of them gives it a copy
// of its own at the end of the part and writes there, the other entry
// reads as before, --check says so beforehand, and --undo puts the five
// files back byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive/motion_locator.h"
#include "hash/sha256.h"
#include "tests/app/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;
using authoring::Payload;
using authoring::PatternBytes;
using testing_support::ArchiveSnapshot;
using ::testing::HasSubstr;

// Builds installations in which two index entries overlap on disk, then takes the patcher through
// --check, a real run and --undo. Place redirects one entry's offset onto the other's bytes, and
// Expand applies the expected move to a snapshot of the files, which gives the offset --check must
// announce and the archive the run must leave. The order matters: --check has to see the unpatched
// files, and --undo needs the run that came before it.
constexpr uint32_t kData = PATCH_TYPE_DATA;
constexpr uint32_t kMotion = PATCH_TYPE_MOTION;
// The expected output spells these numbers out, as in LINKDATA1-21 and LINKDATA1-20, so a change
// here has to be made in those texts too.
constexpr unsigned kPart = 1;
constexpr uint32_t kOther = 20;
constexpr uint32_t kTarget = 21;

// The range must lie within b, as nothing checks it: from + length may be at most b.size().
Bytes Slice(const Bytes& b, size_t from, size_t length) {
  return Bytes(b.begin() + static_cast<ptrdiff_t>(from),
               b.begin() + static_cast<ptrdiff_t>(from + length));
}

// Digests keep the order of the snapshot's files, so the position of a mismatch tells which file
// differs.
std::vector<Sha256Digest> Digests(const ArchiveSnapshot& s) {
  std::vector<Sha256Digest> d;
  for (const Bytes& f : s.files) d.push_back(Sha256Of(f.data(), f.size()));
  return d;
}

class SharedBytesEndToEnd : public e2e::PatcherRun {
 protected:
  // Places entry `mover` of part `part` `delta` bytes behind where entry
  // `anchor` is stored (its own bytes stay where they were laid out).
  static void Place(Installation& inst, unsigned part, uint32_t mover, uint32_t anchor,
                    uint64_t delta) {
    // Index records run through the parts in order, so the entries of all earlier parts are
    // skipped first. For part 1 and anchor 20 the record is number parts[0].size() + 20.
    uint32_t first = 0;
    for (unsigned p = 0; p < part; ++p) first += static_cast<uint32_t>(inst.parts[p].size());
    // The anchor's offset comes from the layout as it stands now, so both entries must have their
    // contents before this call.
    inst.parts[part][mover].offsetOverride = inst.IndexRecords()[first + anchor].offset + delta;
  }

  // The path is made absolute because the program runs with the game folder as its working
  // directory, where a relative path would lead elsewhere.
  testing_support::ProcessResult Program(const fs::path& exe, const std::string& option) {
    std::vector<std::string> argv = testing_support::PatcherLauncher();
    argv.insert(argv.end(), {fs::absolute(exe).string(), option});
    return testing_support::RunProgram(argv, dir_.path(), "");
  }
};

TEST_F(SharedBytesEndToEnd, ATargetOnSharedBytesGetsACopyOfItsOwn) {
  const Bytes plain = PatternBytes(64, 1);
  const Bytes motionEntry = EntrySpec::Motion(PatternBytes(kMotionRegionSize, 2), 3).stored;
  // Where the region begins inside the decoded entry, behind its header.
  const uint64_t motionStart = authoring::MotionHeader(3).size();
  const EntrySpec compressed =
      EntrySpec::Compressed(PatternBytes(3000, 3), 1024, authoring::BlockPolicy::kAllCompressed);
  const EntrySpec compressedMotion = EntrySpec::Compressed(motionEntry, 0x4000);
  // Tells which entry is redirected: with kOtherInside the other one is placed into the target,
  // otherwise the target is placed onto or into the other.
  enum Sharing { kSameOffset, kTargetInside, kOtherInside };
  struct Case {
    const char* name;
    EntrySpec other, target;
    Sharing sharing;
    // With kTargetInside and 16, a target of 32 bytes covers bytes 16 to 47 of the other's 64.
    uint64_t delta;  // from the outer entry's start to the inner one's
    uint32_t type;
    // Has to agree with what lies at the shared offset, since a redirected target is read from
    // there and not from the bytes laid out for it.
    Bytes decoded;  // the target's decoded bytes before the run
    // Selects the wording expected of --check: a compressed target is "expanded", a plain one
    // "moved".
    bool compressed;
  };
  const Case cases[] = {
      {"data, plain, same offset", EntrySpec::Uncompressed(plain), EntrySpec::Uncompressed(plain),
       kSameOffset, 0, kData, plain, false},
      {"data, plain, starts inside the other", EntrySpec::Uncompressed(plain),
       EntrySpec::Uncompressed(Slice(plain, 16, 32)), kTargetInside, 16, kData,
       Slice(plain, 16, 32), false},
      {"data, plain, the other starts inside it", EntrySpec::Uncompressed(Slice(plain, 16, 16)),
       EntrySpec::Uncompressed(plain), kOtherInside, 16, kData, plain, false},
      {"data, plain, on a compressed entry's bytes", compressed,
       EntrySpec::Uncompressed(Slice(compressed.stored, 0, 64)), kSameOffset, 0, kData,
       Slice(compressed.stored, 0, 64), false},
      {"data, compressed, same offset", compressed, compressed, kSameOffset, 0, kData,
       PatternBytes(3000, 3), true},
      {"motion, plain, same offset", EntrySpec::Uncompressed(motionEntry),
       EntrySpec::Uncompressed(motionEntry), kSameOffset, 0, kMotion, motionEntry, false},
      {"motion, plain, starts inside the other", EntrySpec::Uncompressed([&] {
         // 16 bytes of filler come before the motion entry, so a target placed at delta 16 reads
         // exactly a motion entry.
         Bytes b = PatternBytes(16, 4);
         b.insert(b.end(), motionEntry.begin(), motionEntry.end());
         return b;
       }()),
       EntrySpec::Uncompressed(motionEntry), kTargetInside, 16, kMotion, motionEntry, false},
      {"motion, plain, the other starts inside its region",
       EntrySpec::Uncompressed(Slice(motionEntry, 100, 16)), EntrySpec::Uncompressed(motionEntry),
       kOtherInside, 100, kMotion, motionEntry, false},
      {"motion, compressed, same offset", compressedMotion, compressedMotion, kSameOffset, 0,
       kMotion, motionEntry, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
    inst.parts[kPart][kOther] = c.other;
    inst.parts[kPart][kTarget] = c.target;
    if (c.sharing == kOtherInside)
      Place(inst, kPart, kOther, kTarget, c.delta);
    else
      Place(inst, kPart, kTarget, kOther, c.delta);
    Install(inst);
    // A journal left by a case that failed before its undo would describe other contents than the
    // archive just installed.
    fs::remove(dir_.path() / "LINKDATA.undo");
    const ArchiveSnapshot before = Snapshot();

    // A data record must be as long as the decoded entry, whereas a motion record has the fixed
    // size of the region.
    const Bytes data = PatternBytes(c.type == kData ? c.decoded.size() : kMotionRegionSize, 9);
    // Data replaces the whole entry. For motion the copy starts from the decoded entry and takes
    // the new region at motionStart, so the header and whatever follows the region must survive.
    Bytes after = c.type == kData ? data : c.decoded;
    if (c.type == kMotion)
      std::copy(data.begin(), data.end(), after.begin() + static_cast<ptrdiff_t>(motionStart));
    Payload p;
    p.records = {{kPart, kTarget, c.type, data}};
    const fs::path exe = testing_support::MakePatch(exeDir_.path(), p);

    ArchiveSnapshot expected = before;
    // The offset is worked out on the model before the program runs, so the check below compares a
    // prediction and not something read back from the result.
    const uint64_t copyAt = Expand(expected, kPart, kTarget, after);
    const auto check = Program(exe, "--check");
    const std::string copy = c.compressed ? "expanded to " + std::to_string(after.size()) + " bytes"
                                          : std::string("moved to a copy of its own");
    EXPECT_THAT(check.output, HasSubstr(copy + " at offset " + std::to_string(copyAt) + "\n"))
        << check.output;

    const auto run = RunExe(exe);
    EXPECT_EQ(run.output,
              "Processing patch LINKDATA1-21: Done\nSuccess!\n" + std::string(e2e::kPrompt));
    EXPECT_EQ(run.exitCode, 0);
    // The other entry keeps its bytes, where it had them.
    ExpectArchive(Snapshot(), expected);

    const auto undo = Program(exe, "--undo");
    EXPECT_EQ(undo.exitCode, 0) << undo.output;
    // The snapshot predates the run, so this also requires the part to shrink back and the
    // redirected index record to return.
    EXPECT_EQ(Digests(Snapshot()), Digests(before));
  }
}

// A record on one entry after a record on the other: each gets its copy.
TEST_F(SharedBytesEndToEnd, BothEntriesOfSharedBytesChange) {
  const Bytes plain = PatternBytes(64, 1);
  Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
  inst.parts[kPart][kOther] = EntrySpec::Uncompressed(plain);
  inst.parts[kPart][kTarget] = EntrySpec::Uncompressed(plain);
  Place(inst, kPart, kTarget, kOther, 0);
  Install(inst);
  const ArchiveSnapshot before = Snapshot();
  Payload p;
  // The first record moves kTarget away, yet kOther is still expected to get a copy of its own.
  // The third record finds kTarget already moved and writes into that copy, so pattern 5 is
  // overwritten by 7 and no third copy appears.
  p.records = {{kPart, kTarget, kData, PatternBytes(64, 5)},
               {kPart, kOther, kData, PatternBytes(64, 6)},
               {kPart, kTarget, kData, PatternBytes(64, 7)}};
  const fs::path exe = testing_support::MakePatch(exeDir_.path(), p);
  const auto check = Program(exe, "--check");
  EXPECT_THAT(check.output, HasSubstr("entry: moved by an earlier record, 64 bytes"))
      << check.output;

  const auto run = RunExe(exe);
  EXPECT_EQ(run.output,
            "Processing patch LINKDATA1-21: Done\nProcessing patch LINKDATA1-20: "
            "Done\nProcessing patch LINKDATA1-21: Done\nSuccess!\n" +
                std::string(e2e::kPrompt));
  ArchiveSnapshot expected = before;
  // Expanded in the order in which the entries first occur in the payload, since each copy goes to
  // the end of the part and the order decides the offsets.
  Expand(expected, kPart, kTarget, PatternBytes(64, 7));
  Expand(expected, kPart, kOther, PatternBytes(64, 6));
  ExpectArchive(Snapshot(), expected);
  EXPECT_EQ(Program(exe, "--undo").exitCode, 0);
  EXPECT_EQ(Digests(Snapshot()), Digests(before));
}

// The first entry of a part keeps offset 0, which marks the part's start:
// it is never moved, so a record on it is refused and nothing is written.
TEST_F(SharedBytesEndToEnd, ThePartsFirstEntryIsNeverMoved) {
  Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
  const Bytes plain = PatternBytes(64, 1);
  inst.parts[kPart][0] = EntrySpec::Uncompressed(plain);
  // Entry 1 covers bytes 16 to 31 of entry 0, so a write to entry 0 in place would change entry 1
  // as well.
  inst.parts[kPart][1] = EntrySpec::Uncompressed(Slice(plain, 16, 16));
  Place(inst, kPart, 1, 0, 16);
  Install(inst);
  const ArchiveSnapshot before = Snapshot();
  for (const uint32_t type : {kData, kMotion}) {
    Payload p;
    // The data record has the entry's exact 64 bytes, so its length is no ground for refusal. For
    // the motion record the entry holds no motion header, yet the expected message is about
    // expanding, not about locating motion data.
    p.records = {{kPart, 0, type, PatternBytes(type == kData ? 64 : kMotionRegionSize, 5)}};
    const fs::path exe = testing_support::MakePatch(exeDir_.path(), p);
    const auto check = Program(exe, "--check");
    EXPECT_THAT(check.output, HasSubstr("not moved: the first entry of a part is never moved"))
        << check.output;
    const auto run = RunExe(exe);
    EXPECT_EQ(run.output, std::string("Processing patch LINKDATA1-0: \tCan't expand ") +
                              (type == kData ? "data" : "motion data") + "\n" +
                              e2e::FailedLine(1, 1) + e2e::kPrompt);
    EXPECT_EQ(run.exitCode, e2e::kExitRefused);
    EXPECT_EQ(Snapshot(), before);
  }
}

}  // namespace
