// Positions past 4 GiB, in the part files and in the patch executable
// itself: a program whose file positions are 32 bits wide anywhere (a
// 32-bit build's size_t, the low half of a Windows file offset) reads or
// writes the wrong bytes here. The large files are sparse, so they cost
// no disk space.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/index_file.h"
#include "tests/app/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;
using authoring::Payload;
using authoring::PatternBytes;
using e2e::kPrompt;
using testing_support::ProcessResult;

constexpr uint64_t k4GiB = uint64_t{1} << 32;

uint64_t RoundUp256(uint64_t n) { return (n + 255) / 256 * 256; }

// Writes `data` at `at`, leaving a hole before it where the file was shorter.
void WriteAt(const fs::path& file, uint64_t at, const Bytes& data) {
  const int fd = open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << file;
  const ssize_t n = pwrite(fd, data.data(), data.size(), static_cast<off_t>(at));
  close(fd);
  ASSERT_EQ(n, static_cast<ssize_t>(data.size())) << file << " at " << at;
}

Bytes ReadAt(const fs::path& file, uint64_t at, size_t length) {
  Bytes data(length);
  const int fd = open(file.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << file;
  const ssize_t n = pread(fd, data.data(), length, static_cast<off_t>(at));
  close(fd);
  data.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return data;
}

// Whether this file system holds a sparse file past 4 GiB.
bool SparseFilesPast4GiB(const fs::path& folder) {
  const fs::path probe = folder / "sparse-probe";
  const int fd = open(probe.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return false;
  const bool ok = ftruncate(fd, static_cast<off_t>(k4GiB + 1)) == 0;
  close(fd);
  fs::remove(probe);
  return ok;
}

class LargeOffsetsEndToEnd : public e2e::PatcherRun {
 protected:
  // The fixture's snapshots read whole parts: not for a part of 4 GiB.
  LargeOffsetsEndToEnd() { checkFirst_ = false; }

  void SetUp() override {
    if (!SparseFilesPast4GiB(dir_.path()))
      GTEST_SKIP() << "the test folder's file system holds no sparse file past 4 GiB";
  }
};

// An entry whose stored bytes lie past 4 GiB in its part, patched in
// place or expanded to the end of the part, further past 4 GiB still.
TEST_F(LargeOffsetsEndToEnd, PartEntriesPast4GiB) {
  constexpr unsigned kPart = 2;
  constexpr uint32_t kEntry = 5;
  constexpr uint64_t kStoredAt = k4GiB + 256;
  const Bytes decoded = PatternBytes(3000, 11);
  struct Case {
    const char* name;
    EntrySpec entry;
    Bytes replacement;
  } const cases[] = {
      {"uncompressed, written in place", EntrySpec::Uncompressed(decoded), PatternBytes(3000, 12)},
      {"compressed, expanded to the end", EntrySpec::Compressed(decoded, 0x400),
       PatternBytes(3000, 13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
    inst.parts[kPart][kEntry] = c.entry;
    inst.parts[kPart][kEntry].offsetOverride = kStoredAt;
    Install(inst);
    const fs::path part = authoring::PartPath(dir_.path(), kPart);
    WriteAt(part, kStoredAt, c.entry.stored);
    if (HasFatalFailure()) return;
    const uint64_t partLength = fs::file_size(part);
    const auto indexBefore = testing_support::ReadIndexRecords(authoring::IndexPath(dir_.path()));
    const size_t slot = FirstRecord(kPart) + kEntry;
    // Where writes cut to 32 bits of offset would land: other entries.
    const uint64_t copyAt = c.entry.compression != 0 ? RoundUp256(partLength) : kStoredAt;
    const Bytes wrapped = ReadAt(part, copyAt - k4GiB, c.replacement.size());

    Payload p;
    p.records = {{kPart, kEntry, PATCH_TYPE_DATA, c.replacement}};
    const fs::path exe = testing_support::MakePatch(exeDir_.path(), p);
    const std::string done = "Processing patch LINKDATA2-5: Done\n" + std::string(e2e::kSuccess);

    std::vector<std::string> argv = testing_support::PatcherLauncher();
    argv.insert(argv.end(), {fs::absolute(exe).string(), "--check"});
    const ProcessResult check = testing_support::RunProgram(argv, dir_.path());
    EXPECT_EQ(CheckedLines(check.output), done) << check.output;
    EXPECT_EQ(fs::file_size(part), partLength) << "--check changed the part";

    const ProcessResult run = testing_support::RunPatchIn(dir_.path(), exe, "\n");
    EXPECT_EQ(run.output, done + kPrompt);
    EXPECT_EQ(run.exitCode, e2e::kExitSuccess);

    auto expectedIndex = indexBefore;
    if (c.entry.compression != 0) {
      // The decoded copy goes to the end of the part, on a 256-byte boundary.
      expectedIndex[slot] = IndexEntry{copyAt, decoded.size(), decoded.size(), 0};
      EXPECT_EQ(fs::file_size(part), copyAt + RoundUp256(decoded.size()));
    } else {
      EXPECT_EQ(fs::file_size(part), partLength);
    }
    EXPECT_EQ(testing_support::ReadIndexRecords(authoring::IndexPath(dir_.path())), expectedIndex);
    EXPECT_EQ(ReadAt(part, copyAt, c.replacement.size()), c.replacement);
    EXPECT_EQ(ReadAt(part, copyAt - k4GiB, c.replacement.size()), wrapped);
    fs::remove(part);
  }
}

// A patch executable that ends a page short of 4 GiB (Wine starts no
// program file reaching into the last page), whose data, table and header
// sit at the top of the 32-bit offsets, past the 2 GiB that a signed
// 32-bit position holds. Each piece is placed at its offset behind a hole.
TEST_F(LargeOffsetsEndToEnd, PayloadNear4GiB) {
  Install(Installation::WithCounts(authoring::kReferenceCounts));
  const Bytes data = PatternBytes(16, 21);
  struct Piece {
    uint64_t at;
    Bytes bytes;
  };
  constexpr uint64_t kHeaderAt = k4GiB - 4096 - 24;
  // Data at `dataAt` and one record at `tableAt`, each cut where the
  // header begins, and the header, which ends the file.
  auto layout = [&](uint64_t dataAt, uint64_t tableAt) {
    PatchRecord r{};
    r.partNumber = 0;
    r.entryIndex = 12;
    r.type = PATCH_TYPE_DATA;
    r.dataOffset = static_cast<uint32_t>(dataAt);
    r.dataLength = 16;
    const PatchHeader header{PATCH_VERSION, 1, static_cast<uint32_t>(tableAt), 1};
    Bytes trailer = authoring::EncodeHeader(header);
    trailer.insert(trailer.end(), PATCH_MAGIC, PATCH_MAGIC + PATCH_MAGIC_LENGTH);
    auto upToHeader = [](uint64_t at, Bytes bytes) {
      bytes.resize(at < kHeaderAt ? std::min<uint64_t>(bytes.size(), kHeaderAt - at) : 0);
      return Piece{at, bytes};
    };
    return std::vector<Piece>{upToHeader(dataAt, data),
                              upToHeader(tableAt, authoring::EncodeRecord(r)),
                              {kHeaderAt, trailer}};
  };
  const std::string applied = "Processing patch LINKDATA0-12: Done\n" + std::string(e2e::kSuccess);
  const std::string invalid = "Invalid patch data\n";
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    std::string output;  // before the prompt
  } const cases[] = {
      {"data and table just below the header", layout(kHeaderAt - 48, kHeaderAt - 32), applied},
      {"data at 2 GiB, table below the header", layout(uint64_t{1} << 31, kHeaderAt - 32), applied},
      // Cut to 32 bits, these ends would wrap round to the file's start.
      {"table running past 4 GiB", layout(kHeaderAt - 48, 0xFFFFFFF0), invalid},
      {"data running past 4 GiB", layout(0xFFFFFFF8, kHeaderAt - 32), invalid},
      {"data's end one byte past the file", layout(kHeaderAt + 24 - 15, kHeaderAt - 32), invalid},
      {"table's end one byte into the header", layout(kHeaderAt - 48, kHeaderAt - 31), invalid},
  };
  checkFirst_ = true;  // the archive is small here
  const auto pristine = Snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path exe = exeDir_.path() / ("patch" + Patcher().extension().string());
    fs::copy_file(Patcher(), exe, fs::copy_options::overwrite_existing);
    for (const Piece& piece : c.pieces) WriteAt(exe, piece.at, piece.bytes);
    if (HasFatalFailure()) return;
    const ProcessResult run = RunExe(exe);
    EXPECT_EQ(run.output, c.output + kPrompt);
    EXPECT_EQ(run.exitCode, e2e::ExitStatusOf(c.output));
    auto expected = pristine;
    if (c.output == applied) Overwrite(expected, 0, 12 * 16, data);
    ExpectArchive(Snapshot(), expected);
    layout_.Write(dir_.path());
    fs::remove(exe);
  }
}

}  // namespace
