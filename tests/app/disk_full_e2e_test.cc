// A disk too small for a run: the run asks for the space --check forecasts
// before its first write and refuses without it, leaving the archive, the
// journal and the free space as they were; with it, the run completes.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/archive_digests.h"
#include "tests/app/e2e_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;

// A small tmpfs mounted on a folder for the object's lifetime.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& at, uint64_t bytes) : at_(at) {
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount(at_.c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

uint64_t Pages(uint64_t bytes) { return (bytes + 4095) / 4096 * 4096; }

class DiskFullEndToEnd : public e2e::PatcherRun {
 protected:
  DiskFullEndToEnd() { checkFirst_ = false; }
};

// The game's folder for the tables below: two compressed entries (their
// expansions grow the parts) and one written in place (its bytes go to
// the journal).
Installation ThreeTargets() {
  Installation inst = Installation::WithCounts(authoring::kReferenceCounts, 1);
  inst.entryAlignment = 1;
  inst.parts[0][5] = EntrySpec::Compressed(Bytes(200000, 'a'), 0x10000);
  inst.parts[2][7] = EntrySpec::Compressed(authoring::PatternBytes(90000, 3), 0x4000);
  inst.parts[1][3] = EntrySpec::Uncompressed(authoring::PatternBytes(30000, 4));
  return inst;
}
authoring::Payload ThreeRecords(uint32_t seed) {
  authoring::Payload p;
  p.records = {{1, 3, PATCH_TYPE_DATA, authoring::PatternBytes(30000, seed)},
               {0, 5, PATCH_TYPE_DATA, Bytes(200000, static_cast<uint8_t>('b' + seed))},
               {2, 7, PATCH_TYPE_DATA, authoring::PatternBytes(90000, seed + 1)}};
  return p;
}

uint64_t InstalledBytes(const Installation& inst) {
  testing_support::TempDir sizing;
  inst.Write(sizing.path());
  uint64_t total = 0;
  for (const auto& f : std::filesystem::directory_iterator(sizing.path()))
    total += Pages(f.file_size());
  return total;
}

uint64_t FreeBytes(const std::filesystem::path& dir) {
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) != 0) return 0;
  return uint64_t{fs.f_bavail} * fs.f_frsize;
}

// The exact figures --check gives for the space: "the run needs 1.3 MiB
// (N bytes) and the disk has 2 MiB (M bytes) free".
struct SpaceFigures {
  bool found = false;
  bool fits = false;
  uint64_t needed = 0;
  uint64_t free = 0;
};
SpaceFigures ParseSpace(const std::string& report) {
  SpaceFigures f;
  const size_t at = report.find("the run needs ");
  if (at == std::string::npos) return f;
  const size_t mid = report.find(" and the disk has ", at);
  const size_t open1 = report.find('(', at);
  const size_t open2 = mid == std::string::npos ? mid : report.find('(', mid);
  if (open1 == std::string::npos || open2 == std::string::npos) return f;
  f.found = true;
  f.needed = std::stoull(report.substr(open1 + 1));
  f.free = std::stoull(report.substr(open2 + 1));
  f.fits = report.find("Not enough free space") == std::string::npos;
  return f;
}

testing_support::ProcessResult Check(const std::filesystem::path& exe,
                                     const std::filesystem::path& dir) {
  std::vector<std::string> argv = testing_support::PatcherLauncher();
  argv.insert(argv.end(), {std::filesystem::absolute(exe).string(), "--check"});
  return testing_support::RunProgram(argv, dir);
}

constexpr char kNoSpaceLine[] =
    "Not enough free space: this patch needs [0-9.]+ [KMG]iB and the disk has [0-9.]+ [KMG]iB "
    "free; nothing was changed\n";

// An expansion far larger than the disk's free space: refused before the
// first write, with the figures, and nothing left behind.
TEST_F(DiskFullEndToEnd, AnExpansionTheDiskCannotHoldIsRefused) {
  // One-byte entries keep the parts small; entry 5 of part 0 decodes to
  // 4 MiB, far more than the disk has left.
  Installation inst = Installation::WithCounts(authoring::kReferenceCounts, 1);
  inst.entryAlignment = 1;
  inst.parts[0][5] = EntrySpec::Compressed(Bytes(4 << 20, 'a'), 0x10000);
  SmallDisk disk(dir_.path(), InstalledBytes(inst) + 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  Install(inst);
  const auto before = e2e::ArchiveDigests(dir_.path());
  const uint64_t free = FreeBytes(dir_.path());
  checkFirst_ = true;  // --check says so too, with nothing written

  authoring::Payload p;
  p.records = {{0, 5, PATCH_TYPE_DATA, Bytes(4 << 20, 'b')},
               {0, 12, PATCH_TYPE_DATA, Bytes(1, 'c')}};
  const auto result = Run(p);
  EXPECT_EQ(result.exitCode, e2e::kExitRefused);
  EXPECT_THAT(result.output, testing::MatchesRegex(std::string(kNoSpaceLine) + e2e::kPrompt));
  EXPECT_THAT(result.output, testing::HasSubstr("needs 4.1 MiB"));
  EXPECT_EQ(e2e::ArchiveDigests(dir_.path()), before);
  EXPECT_EQ(FreeBytes(dir_.path()), free);
}

// At 1/8 to 7/8 of the space --check forecasts the run refuses before its
// first write, with the archive, the journal and the free space as they
// were; at the exact need it completes. --check gives the same figures,
// lines and status each time.
TEST_F(DiskFullEndToEnd, TheRunTakesNoMoreThanTheForecastAndRefusesBelowIt) {
  const Installation inst = ThreeTargets();
  const uint64_t installed = InstalledBytes(inst);
  struct Setting {
    const char* name;
    bool earlierRun;  // a finished run recorded first: the journal grows
  };
  const Setting settings[] = {{"no journal yet", false}, {"a journal with a finished run", true}};
  const std::filesystem::path exe = exeDir_.path() / "patch";
  authoring::WritePatchExecutable(Patcher(), ThreeRecords(5), exe);
  // Written in place only, so that the run after it still expands.
  authoring::Payload inPlace;
  inPlace.records = {ThreeRecords(9).records[0]};
  const std::filesystem::path earlier = exeDir_.path() / "earlier";
  authoring::WritePatchExecutable(Patcher(), inPlace, earlier);
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.name);
    auto arrange = [&] {
      Install(inst);
      std::filesystem::remove(dir_.path() / "LINKDATA.undo");
      if (s.earlierRun) {
        ASSERT_EQ(testing_support::RunPatchIn(dir_.path(), earlier, "\n").exitCode, 0);
      }
    };
    // On a roomy disk: the need, and the archive the run leaves.
    SpaceFigures roomy;
    std::vector<std::string> complete;
    uint64_t completeJournal = 0;
    {
      SmallDisk disk(dir_.path(), installed + (8 << 20));
      if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
      arrange();
      const auto forecast = Check(exe, dir_.path());
      roomy = ParseSpace(forecast.output);
      ASSERT_TRUE(roomy.found && roomy.fits) << forecast.output;
      EXPECT_EQ(roomy.free, FreeBytes(dir_.path()));
      EXPECT_EQ(forecast.exitCode, 0);
      ASSERT_EQ(testing_support::RunPatchIn(dir_.path(), exe, "\n").exitCode, 0);
      complete = e2e::ArchiveDigests(dir_.path());
      completeJournal = std::filesystem::file_size(dir_.path() / "LINKDATA.undo");
    }
    // The parts grow by the two expansions, the journal by the 30000
    // bytes overwritten in place (less the unused end of its last unit).
    EXPECT_GE(roomy.needed, 320000u - 4096);
    EXPECT_LE(roomy.needed, 320000u + 12 * 4096);

    for (unsigned eighths = 1; eighths <= 8; ++eighths) {
      const uint64_t level = roomy.needed * eighths / 8 / 4096 * 4096;
      SCOPED_TRACE(std::to_string(eighths) + "/8 of the need, " + std::to_string(level) +
                   " bytes free");
      SmallDisk disk(dir_.path(), installed + roomy.needed + (512 << 10));
      ASSERT_TRUE(disk.mounted());
      arrange();
      // A filler takes all but `level` bytes.
      const uint64_t free = FreeBytes(dir_.path());
      ASSERT_GE(free, level);
      authoring::WriteFile(dir_.path() / "filler", Bytes(free - level, 0));
      ASSERT_EQ(FreeBytes(dir_.path()), level);
      const auto before = e2e::ArchiveDigests(dir_.path());

      const auto check = Check(exe, dir_.path());
      const SpaceFigures figures = ParseSpace(check.output);
      ASSERT_TRUE(figures.found) << check.output;
      EXPECT_EQ(figures.needed, roomy.needed);
      EXPECT_EQ(figures.free, level);
      EXPECT_EQ(figures.fits, eighths == 8) << check.output;
      // The verdict comes first, with the same figures.
      const std::string verdict = check.output.substr(0, check.output.find('\n'));
      EXPECT_THAT(verdict, testing::MatchesRegex(
                               eighths == 8 ? "This patch can be installed here: [0-9]+ changes?, "
                                              "[0-9.]+ [KMG]iB needed, [0-9.]+ [KMG]iB free"
                                            : "This patch cannot be installed here: it needs "
                                              "[0-9.]+ [KMG]iB and the disk has [0-9.]+ [KMG]iB "
                                              "free"));
      EXPECT_EQ(e2e::ArchiveDigests(dir_.path()), before) << "--check wrote";

      const auto run = testing_support::RunPatchIn(dir_.path(), exe, "\n");
      EXPECT_EQ(CheckedLines(check.output), run.output.substr(0, run.output.rfind(e2e::kPrompt)));
      EXPECT_EQ(check.exitCode, run.exitCode);
      if (eighths == 8) {
        EXPECT_EQ(run.exitCode, 0) << run.output;
        // The journal's records hold the time of their run: the archive
        // files only, and the journal's length.
        const auto after = e2e::ArchiveDigests(dir_.path());
        EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 5),
                  std::vector<std::string>(complete.begin(), complete.begin() + 5));
        EXPECT_EQ(std::filesystem::file_size(dir_.path() / "LINKDATA.undo"), completeJournal);
        continue;
      }
      EXPECT_EQ(run.exitCode, e2e::kExitRefused) << run.output;
      EXPECT_THAT(run.output, testing::MatchesRegex(std::string(kNoSpaceLine) + e2e::kPrompt));
      EXPECT_EQ(e2e::ArchiveDigests(dir_.path()), before);
      EXPECT_EQ(FreeBytes(dir_.path()), level);
    }
  }
}

// After an interrupted run the real run rolls it back and drops its record
// before it writes its own: --check counts the space in that order.
TEST_F(DiskFullEndToEnd, CheckCountsTheInterruptedRunAsRolledBackFirst) {
  const Installation inst = ThreeTargets();
  const std::filesystem::path exe = exeDir_.path() / "patch";
  authoring::WritePatchExecutable(Patcher(), ThreeRecords(5), exe);
  SmallDisk disk(dir_.path(), InstalledBytes(inst) + (4 << 20));
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  Install(inst);
  const auto pristine = e2e::ArchiveDigests(dir_.path());
  ASSERT_EQ(testing_support::RunPatchIn(dir_.path(), exe, "\n").exitCode, 0);
  const auto complete = e2e::ArchiveDigests(dir_.path());
  // The record as a run cut off before its end left it: open, no end.
  Bytes journal = authoring::ReadFile(dir_.path() / "LINKDATA.undo");
  std::copy_n("OPEN", 4, journal.begin() + 16 + 64);
  std::fill(journal.begin() + 16 + 104, journal.begin() + 16 + 144, 0);
  authoring::WriteFile(dir_.path() / "LINKDATA.undo", journal);
  ASSERT_GT(journal.size(), 8192u);

  // Less free than the journal's record takes: the rollback frees it first.
  const uint64_t free = FreeBytes(dir_.path());
  authoring::WriteFile(dir_.path() / "filler", Bytes(free - 8192, 0));
  ASSERT_EQ(FreeBytes(dir_.path()), 8192u);
  const auto before = e2e::ArchiveDigests(dir_.path());
  const auto check = Check(exe, dir_.path());
  EXPECT_EQ(e2e::ArchiveDigests(dir_.path()), before) << "--check wrote";
  const auto run = testing_support::RunPatchIn(dir_.path(), exe, "\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.rfind("Restored the archive after an interrupted run\n", 0), 0u)
      << run.output;
  EXPECT_EQ(CheckedLines(check.output), run.output.substr(0, run.output.rfind(e2e::kPrompt)))
      << check.output;
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_THAT(check.output, testing::Not(testing::HasSubstr("Not enough free space")));
  // The archive files as the first run left them (the journal's record
  // holds the time of its run).
  const auto after = e2e::ArchiveDigests(dir_.path());
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 5),
            std::vector<std::string>(complete.begin(), complete.begin() + 5));
  EXPECT_NE(complete, pristine);
}

}  // namespace
