// The patch a finished run's record names: the record's end holds the
// digest of the whole patch, taken while the run read its data, and it must
// be the digest that the patch file alone gives (what --undo PATCH looks
// for), for a payload without checks, a checked one and a compressed one.
// A patch with the same table but other data is another patch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/undo_plan.h"
#include "journal/undo_journal_scan.h"
#include "payload/payload_loader.h"
#include "tests/app/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;
using authoring::Payload;
using authoring::PatternBytes;
using authoring::TextLikeBytes;

struct LoadedPatch {
  CFile file;
  LoadedPayload loaded;
};

// The patch file's digest as a journal of `version` names it.
JournalDigest DigestOfPatchFile(const fs::path& exe, uint32_t version) {
  LoadedPatch patch;
  EXPECT_TRUE(patch.file.Open(exe.wstring().c_str(), CFile::modeRead | CFile::shareDenyNone));
  EXPECT_EQ(ReadPayload(patch.file, patch.loaded), PayloadStatus::kValid);
  return PatchDigest(version, patch.file, patch.loaded.header, patch.loaded.records.get());
}

class RecordedPatchDigestRun : public e2e::PatcherRun {
 protected:
  void InstallArchive() {
    Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
    inst.parts[0][3] = EntrySpec::Compressed(PatternBytes(700, 1), 256);
    inst.parts[2][5] = EntrySpec::Uncompressed(PatternBytes(3000, 2));
    inst.parts[3][9] = EntrySpec::Uncompressed(PatternBytes(5000, 3));
    Install(inst);
  }

  // Records on a compressed entry (expanded), two plain ones and one the
  // run refuses (a length that differs): its data is read for the digest
  // at the end. `seed` changes every byte of data, none of the table.
  static Payload Patch(bool checked, bool compress, uint32_t seed) {
    Payload p;
    p.checked = checked;
    p.compress = compress;
    p.records = {{0, 3, PATCH_TYPE_DATA, TextLikeBytes(700, seed, 64)},
                 {2, 5, PATCH_TYPE_DATA, TextLikeBytes(3000, seed + 1, 64)},
                 {3, 1, PATCH_TYPE_DATA, TextLikeBytes(17, seed + 2, 64)},
                 {3, 9, PATCH_TYPE_DATA, TextLikeBytes(5000, seed + 3, 64)}};
    return p;
  }

  fs::path MakeNamed(const Payload& payload, const std::string& name) {
    const fs::path exe = exeDir_.path() / (name + Patcher().extension().string());
    authoring::WritePatchExecutable(Patcher(), payload, exe);
    return exe;
  }

  JournalScan ScanFolderJournal() const {
    CFile file;
    const fs::path path = dir_.path() / "LINKDATA.undo";
    EXPECT_TRUE(file.Open(path.wstring().c_str(), CFile::modeRead | CFile::shareDenyNone));
    return ScanJournal(file);
  }

  testing_support::ProcessResult Undo(const fs::path& exe) {
    std::vector<std::string> argv = testing_support::PatcherLauncher();
    argv.insert(argv.end(), {fs::absolute(exe).string(), "--undo"});
    return testing_support::RunProgram(argv, dir_.path(), "");
  }
};

TEST_F(RecordedPatchDigestRun, TheEndNamesThePatchFileItCameFrom) {
  struct Case {
    const char* what;
    bool checked;
    bool compress;
  };
  const Case cases[] = {
      {"without checks", false, false},
      {"checked", true, false},
      {"checked and compressed", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallArchive();
    const fs::path exe = MakeNamed(Patch(c.checked, c.compress, 10), "Run");
    const fs::path other = MakeNamed(Patch(c.checked, c.compress, 50), "Other");
    const auto run = RunExe(exe);
    ASSERT_EQ(run.exitCode, e2e::kExitRefused) << run.output;
    ASSERT_THAT(run.output, testing::HasSubstr(e2e::FailedLine(1, 4))) << run.output;

    const JournalScan scan = ScanFolderJournal();
    ASSERT_TRUE(scan.ok()) << scan.problem;
    ASSERT_EQ(scan.version, undo_layout::kFormatVersion);
    ASSERT_EQ(scan.records.size(), 1u);
    const std::optional<JournalDigest> recorded = RecordedPatchDigest(scan, 0);
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(*recorded, DigestOfPatchFile(exe, scan.version));
    EXPECT_NE(*recorded, DigestOfPatchFile(other, scan.version));
    if (!c.checked) {
      // Without checks the other patch's table is this one's, byte for
      // byte: only the data tells them apart.
      LoadedPatch a, b;
      ASSERT_TRUE(a.file.Open(exe.wstring().c_str(), CFile::modeRead | CFile::shareDenyNone));
      ASSERT_TRUE(b.file.Open(other.wstring().c_str(), CFile::modeRead | CFile::shareDenyNone));
      ASSERT_EQ(ReadPayload(a.file, a.loaded), PayloadStatus::kValid);
      ASSERT_EQ(ReadPayload(b.file, b.loaded), PayloadStatus::kValid);
      const HashAlgorithm h = JournalHashAlgorithm(scan.version);
      EXPECT_EQ(PatchTableDigest(h, a.loaded.header, a.loaded.records.get()),
                PatchTableDigest(h, b.loaded.header, b.loaded.records.get()));
      EXPECT_EQ(scan.records[0].patchHash,
                PatchTableDigest(h, b.loaded.header, b.loaded.records.get()));
    }

    const auto notThis = Undo(other);
    EXPECT_EQ(notThis.output.rfind("Nothing to undo: this patch is not installed here\n", 0), 0u)
        << notThis.output;
    const auto undo = Undo(exe);
    EXPECT_EQ(undo.exitCode, e2e::kExitSuccess) << undo.output;
    EXPECT_EQ(undo.output.rfind("Undid Run", 0), 0u) << undo.output;
  }
}

}  // namespace
