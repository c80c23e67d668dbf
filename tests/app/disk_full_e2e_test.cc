// A disk that fills up while an entry is being expanded: the run stops
// with a message naming the part, takes back what it wrote and says so,
// and leaves the archive exactly as it found it. And --check foresees it.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive/extent.h"
#include "archive/part_view.h"
#include "archive/sha256.h"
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

TEST_F(DiskFullEndToEnd, ExpansionRunsOutOfSpace) {
  // One-byte entries keep the parts small; entry 5 of part 0 decodes to
  // 4 MiB, far more than the disk has left.
  Installation inst = Installation::WithCounts(authoring::kReferenceCounts, 1);
  inst.entryAlignment = 1;
  inst.parts[0][5] = EntrySpec::Compressed(Bytes(4 << 20, 'a'), 0x10000);
  uint64_t needed = 0;
  {
    testing_support::TempDir sizing;
    inst.Write(sizing.path());
    for (const auto& f : std::filesystem::directory_iterator(sizing.path()))
      needed += Pages(f.file_size());
  }

  SmallDisk disk(dir_.path(), needed + 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  Install(inst);
  const auto pristine = Snapshot();

  authoring::Payload p;
  p.records = {{0, 5, PATCH_TYPE_DATA, Bytes(4 << 20, 'b')},
               {0, 12, PATCH_TYPE_DATA, Bytes(1, 'c')}};
  const auto result = Run(p);

  EXPECT_EQ(result.exitCode, 2);
  const std::string start = "Processing patch LINKDATA0-5: \t";
  EXPECT_EQ(result.output.substr(0, start.size()), start);
  const size_t lineEnd = result.output.find('\n');
  ASSERT_NE(lineEnd, std::string::npos);
  EXPECT_THAT(result.output.substr(0, lineEnd), testing::HasSubstr("LINKDATA0.BIN"))
      << result.output;
  // The run stopped there: no further record, no success, its writes
  // taken back.
  EXPECT_EQ(result.output.substr(lineEnd + 1),
            std::string("Restored the archive as it was before this run\n") + e2e::kPrompt);
  EXPECT_EQ(Snapshot(), pristine);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "LINKDATA.undo"));

  // The index loads and points only inside the parts.
  for (unsigned part = 0; part < 4; ++part) {
    SCOPED_TRACE(part);
    CMIROFile_BIN_ZD3 view;
    const std::wstring name = authoring::PartPath(dir_.path(), part).wstring();
    ASSERT_TRUE(view.Open(name.c_str(), CFile::modeReadWrite | CFile::shareExclusive));
    EXPECT_EQ(view.GetEntryCount(), authoring::kReferenceCounts[part]);
    const uint64_t length = view.GetLength();
    for (uint32_t i = 0; i < view.GetEntryCount(); ++i)
      ASSERT_TRUE(LiesWithin(view.GetEntryOffset(i), view.GetEntryStoredSize(i), length))
          << "entry " << i;
    EXPECT_TRUE(view.IsEntryCompressed(part == 0 ? 5 : 0) == (part == 0));
  }
}

// What --check says of the space a run needs: the bytes, and whether the
// file system has them.
struct SpaceLine {
  bool found = false;
  bool fits = false;
  uint64_t needed = 0;
  uint64_t free = 0;
};
SpaceLine ParseSpaceLine(const std::string& report) {
  SpaceLine line;
  const std::string needs = "the run needs ";
  const std::string has = " bytes and the file system has ";
  const size_t at = report.find(needs);
  const size_t mid = report.find(has, at);
  if (at == std::string::npos || mid == std::string::npos) return line;
  line.found = true;
  line.needed = std::stoull(report.substr(at + needs.size()));
  line.free = std::stoull(report.substr(mid + has.size()));
  line.fits = report.find("Not enough free space") == std::string::npos;
  return line;
}

uint64_t FreeBytes(const std::filesystem::path& dir) {
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) != 0) return 0;
  return uint64_t{fs.f_bavail} * fs.f_frsize;
}

// At several levels of free space around what --check says the run needs,
// --check's forecast holds: the run succeeds where it fits, and where it
// does not the run stops with the archive either unchanged or complete.
TEST_F(DiskFullEndToEnd, CheckForeseesTheSpaceTheRunNeeds) {
  Installation inst = Installation::WithCounts(authoring::kReferenceCounts, 1);
  inst.entryAlignment = 1;
  inst.parts[0][5] = EntrySpec::Compressed(Bytes(200000, 'a'), 0x10000);
  inst.parts[2][7] = EntrySpec::Compressed(authoring::PatternBytes(90000, 3), 0x4000);
  inst.parts[1][3] = EntrySpec::Uncompressed(authoring::PatternBytes(30000, 4));
  authoring::Payload p;
  p.records = {{1, 3, PATCH_TYPE_DATA, authoring::PatternBytes(30000, 5)},
               {0, 5, PATCH_TYPE_DATA, Bytes(200000, 'b')},
               {2, 7, PATCH_TYPE_DATA, authoring::PatternBytes(90000, 6)}};
  const std::filesystem::path exe = testing_support::MakePatch(exeDir_.path(), p);
  uint64_t installed = 0;
  {
    testing_support::TempDir sizing;
    inst.Write(sizing.path());
    for (const auto& f : std::filesystem::directory_iterator(sizing.path()))
      installed += Pages(f.file_size());
  }
  auto digests = [&] {
    std::vector<Sha256Digest> d;
    for (const Bytes& f : Snapshot().files) d.push_back(Sha256Of(f.data(), f.size()));
    return d;
  };
  auto check = [&] {
    std::vector<std::string> argv = testing_support::PatcherLauncher();
    argv.insert(argv.end(), {std::filesystem::absolute(exe).string(), "--check"});
    return testing_support::RunProgram(argv, dir_.path());
  };

  // On a roomy disk: what the run needs, and the archive it leaves.
  SpaceLine roomy;
  std::vector<Sha256Digest> pristine, complete;
  {
    SmallDisk disk(dir_.path(), installed + (8 << 20));
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    Install(inst);
    pristine = digests();
    const auto forecast = check();
    roomy = ParseSpaceLine(forecast.output);
    ASSERT_TRUE(roomy.found && roomy.fits) << forecast.output;
    EXPECT_EQ(roomy.free, FreeBytes(dir_.path()));
    EXPECT_EQ(forecast.exitCode, 0);
    ASSERT_EQ(testing_support::RunPatchIn(dir_.path(), exe, "\n").exitCode, 0);
    complete = digests();
  }
  // The parts grow by the two expansions, the journal holds the 30000
  // bytes overwritten in place.
  EXPECT_GE(roomy.needed, 320000u);
  EXPECT_LE(roomy.needed, 320000u + 12 * 4096);

  const uint64_t levels[] = {0, roomy.needed / 2 / 4096 * 4096, roomy.needed - 4096, roomy.needed,
                             roomy.needed + 4096};
  for (const uint64_t level : levels) {
    SCOPED_TRACE("free " + std::to_string(level));
    SmallDisk disk(dir_.path(), installed + roomy.needed + (256 << 10));
    ASSERT_TRUE(disk.mounted());
    Install(inst);
    // A filler takes all but `level` bytes.
    const uint64_t free = FreeBytes(dir_.path());
    ASSERT_GE(free, level);
    authoring::WriteFile(dir_.path() / "filler", Bytes(free - level, 0));
    ASSERT_EQ(FreeBytes(dir_.path()), level);

    const auto forecast = check();
    const SpaceLine line = ParseSpaceLine(forecast.output);
    ASSERT_TRUE(line.found) << forecast.output;
    EXPECT_EQ(line.needed, roomy.needed);
    EXPECT_EQ(line.free, level);
    EXPECT_EQ(line.fits, level >= roomy.needed) << forecast.output;
    EXPECT_EQ(forecast.exitCode, line.fits ? 0 : e2e::kExitRefused);
    EXPECT_EQ(digests(), pristine) << "--check wrote";

    const auto run = testing_support::RunPatchIn(dir_.path(), exe, "\n");
    if (line.fits) {
      EXPECT_EQ(run.exitCode, 0) << run.output;
      EXPECT_EQ(CheckedLines(forecast.output),
                run.output.substr(0, run.output.rfind(e2e::kPrompt)));
      EXPECT_EQ(digests(), complete);
    } else {
      EXPECT_EQ(run.exitCode, 2) << run.output;
      const auto after = digests();
      EXPECT_TRUE(after == pristine || after == complete)
          << "the archive is neither as it was nor complete:\n" << run.output;
    }
  }
}

}  // namespace
