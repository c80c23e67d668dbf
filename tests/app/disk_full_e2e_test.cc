// A disk that fills up while an entry is being expanded: the run stops
// with a message naming the part, takes back what it wrote and says so,
// and leaves the archive exactly as it found it.
#include <sys/mount.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive/extent.h"
#include "archive/part_view.h"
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
    EXPECT_EQ(view.m_nEntryCount, authoring::kReferenceCounts[part]);
    const uint64_t length = view.GetLength();
    for (uint32_t i = 0; i < view.m_nEntryCount; ++i)
      ASSERT_TRUE(LiesWithin(view.GetEntryOffset(i), view.GetEntryStoredSize(i), length))
          << "entry " << i;
    EXPECT_TRUE(view.IsEntryCompressed(part == 0 ? 5 : 0) == (part == 0));
  }
}

}  // namespace
