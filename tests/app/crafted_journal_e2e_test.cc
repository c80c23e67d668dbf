// Crafted and damaged undo journals against the real programs: the patch
// run, its --check and --undo, and archive-tool undo. Each one is either
// refused with its message and nothing written (the five archive files and
// the journal byte for byte as they were), or rolled back exactly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "app/undo_plan.h"
#include "hash/sha256.h"
#include "journal/journal_format.h"
#include "journal/undo_journal_scan.h"
#include "journal/undo_record.h"
#include "journal/undo_rollback.h"
#include "payload/patch_format.h"
#include "payload/payload_loader.h"
#include "tests/app/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;
using authoring::Payload;
using authoring::PatternBytes;
using testing_support::ArchiveSnapshot;

constexpr char kChangedSince[] =
    "Can't restore the archive after an interrupted run: it was changed since\n";
constexpr char kDamagedReason[] =
    "LINKDATA.undo: it does not check out, so no run can be taken back or rolled back safely; "
    "restore the game's files (the game's own verify or repair, or your backup), then run the "
    "patch again (LINKDATA.undo may then be deleted).\n";
constexpr char kChangedSinceReason[] =
    "LINKDATA.undo: the game's files were changed after the interrupted run (another tool, a "
    "game update or repair), so rolling it back now would damage them; restore the game's "
    "files (the game's own verify or repair, or your backup), then run the patch again "
    "(LINKDATA.undo may then be deleted).\n";

void PutLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The journal formats a player's folder may hold: SHA-256 and XXH3-128
// from earlier versions, XXH3-128 with the patch named at the end from
// this one.
constexpr uint32_t kVersions[] = {undo_layout::kFormatVersionSha256,
                                  undo_layout::kFormatVersionXxh128, undo_layout::kFormatVersion};

// A journal file of format `version` holding `records`, each as the
// journal stores it.
Bytes JournalFile(const std::vector<Bytes>& records, uint32_t version) {
  const auto header = JournalFileHeader(version);
  Bytes file(header.begin(), header.end());
  for (const Bytes& r : records) file.insert(file.end(), r.begin(), r.end());
  return file;
}

// `record` sealed, with valid checksums: "OPEN", or "DONE" with `after`.
Bytes SealedRecord(const UndoRecord& record, const JournalDigest* after = nullptr) {
  using namespace undo_layout;
  Bytes bytes = EncodeUndoRecord(record);
  JournalDigest checksum;
  std::memcpy(checksum.data(), &bytes[kChecksumAt], checksum.size());
  const auto seal = MakeSeal(bytes.size(), checksum);
  std::copy(seal.begin(), seal.end(), bytes.begin());
  if (after != nullptr) {
    std::copy(after->begin(), after->end(), bytes.begin() + kAfterHashAt);
    const auto check = EndCheck(checksum, *after);
    std::copy(check.begin(), check.end(), bytes.begin() + kEndCheckAt);
    PutLe32(bytes, kStateAt, kStateDone);
  }
  return bytes;
}

class CraftedJournalEndToEnd : public e2e::PatcherRun {
 protected:
  void SetUp() override {
    Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
    inst.parts[0][3] = EntrySpec::Compressed(PatternBytes(700, 1), 256);
    inst.parts[2][5] = EntrySpec::Uncompressed(PatternBytes(300, 2));
    Install(inst);
    pristine_ = Snapshot();
    Payload p;
    p.records = {{0, 3, PATCH_TYPE_DATA, PatternBytes(700, 10)},
                 {2, 5, PATCH_TYPE_DATA, PatternBytes(300, 12)}};
    patch_ = exeDir_.path() / ("Fix" + Patcher().extension().string());
    authoring::WritePatchExecutable(Patcher(), p, patch_);
  }

  fs::path JournalPath() const { return dir_.path() / "LINKDATA.undo"; }

  testing_support::ProcessResult Patch(std::vector<std::string> args,
                                       const std::string& input = "\n") {
    std::vector<std::string> argv = testing_support::PatcherLauncher();
    argv.push_back(fs::absolute(patch_).string());
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::RunProgram(argv, dir_.path(), input);
  }
  // Its standard error with its output: the tool's refusals go there.
  testing_support::ProcessResult ArchiveToolUndo() {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"};
    for (const std::string& word : testing_support::PatcherLauncher()) argv.push_back(word);
    argv.push_back(
        (Patcher().parent_path() / ("archive-tool" + Patcher().extension().string())).string());
    argv.insert(argv.end(), {"undo", dir_.path().string()});
    return testing_support::RunProgram(argv, dir_.path(), "");
  }

  // The record a run of the patch on the pristine archive writes, read
  // back whole, and the archive it leaves.
  UndoRecord RealRecord(ArchiveSnapshot* patched = nullptr) {
    EXPECT_EQ(testing_support::RunPatchIn(dir_.path(), patch_, "\n").exitCode, 0);
    if (patched != nullptr) *patched = Snapshot();
    const Bytes journal = authoring::ReadFile(JournalPath());
    const fs::path copy = exeDir_.path() / "copy.undo";
    authoring::WriteFile(copy, journal);
    CFile file;
    EXPECT_TRUE(file.Open(copy.wstring().c_str(), CFile::modeRead | CFile::shareDenyNone));
    JournalScan scan = ScanJournal(file, SavedBytes::kLoad);
    EXPECT_TRUE(scan.ok() && scan.last) << scan.problem;
    return *scan.last;
  }
  void Restore(const ArchiveSnapshot& s) { s.Put(dir_.path()); }
  // `record` as a run would have written it to a journal of format
  // `version`, over the pristine archive, naming the patch as that format
  // names it.
  UndoRecord InFormat(UndoRecord record, uint32_t version) const {
    record.version = version;
    record.indexHash = JournalHashOf(version, pristine_.files[4].data(), pristine_.files[4].size());
    CFile patch;
    LoadedPayload loaded;
    EXPECT_TRUE(patch.Open(patch_.wstring().c_str(), CFile::modeRead | CFile::shareDenyNone));
    EXPECT_EQ(ReadPayload(patch, loaded), PayloadStatus::kValid);
    record.patchHash =
        PatchDigestAtEnd(version)
            ? PatchTableDigest(JournalHashAlgorithm(version), loaded.header, loaded.records.get())
            : PatchDigest(version, patch, loaded.header, loaded.records.get());
    return record;
  }

  ArchiveSnapshot pristine_;
  fs::path patch_;
};

// Every program refuses the journal, and writes nothing.
struct Refusal {
  const char* what;
  // Leaves the archive and journal to be refused; returns whether the
  // refusal is for damage ("Damaged undo data") or for a record that does
  // not fit the archive ("changed since").
  std::function<bool(CraftedJournalEndToEnd&)> make;
};

TEST_F(CraftedJournalEndToEnd, EveryProgramRefusesWithNothingWritten) {
  // The crafted records are in each format; the rows that damage a real
  // run's journal are in the current one both times.
  uint32_t version = undo_layout::kFormatVersion;
  auto lengthsOf = [](const ArchiveSnapshot& s) {
    std::array<uint64_t, kArchiveFileCount> l{};
    for (unsigned f = 0; f < 5; ++f) l[f] = s.files[f].size();
    return l;
  };
  auto openRecord = [&](auto change) {
    UndoRecord r;
    r.version = version;
    r.patchName = "Crafted.exe";
    r.lengths = lengthsOf(pristine_);
    r.indexHash = JournalHashOf(version, pristine_.files[4].data(), pristine_.files[4].size());
    change(r);
    return JournalFile({SealedRecord(r)}, version);
  };
  auto write = [&](const Bytes& journal) { authoring::WriteFile(JournalPath(), journal); };
  const std::vector<Refusal> rows = {
      {"every length recorded as 0",
       [&](CraftedJournalEndToEnd&) {
         write(openRecord([](UndoRecord& r) { r.lengths = {}; }));
         return false;
       }},
      {"a part recorded as 1 TiB long",
       [&](CraftedJournalEndToEnd&) {
         write(openRecord([](UndoRecord& r) { r.lengths[0] = uint64_t{1} << 40; }));
         return false;
       }},
      {"the index recorded one record longer",
       [&](CraftedJournalEndToEnd&) {
         write(openRecord([](UndoRecord& r) { r.lengths[4] += 32; }));
         return false;
       }},
      {"a saved range across two entries",
       [&](CraftedJournalEndToEnd&) {
         const IndexEntry e = this->Record(pristine_, 2, 5);
         write(openRecord([&](UndoRecord& r) {
           r.ranges.push_back({2, e.offset - 4, Bytes(8, 0xEE)});
         }));
         return false;
       }},
      {"a saved index range that is not one record",
       [&](CraftedJournalEndToEnd&) {
         write(openRecord([&](UndoRecord& r) {
           r.ranges.push_back(
               {kIndexFileNumber, 16,
                Bytes(pristine_.files[4].begin() + 16, pristine_.files[4].begin() + 48)});
         }));
         return false;
       }},
      {"an index hash of another index",
       [&](CraftedJournalEndToEnd&) {
         write(openRecord([](UndoRecord& r) { r.indexHash[0] ^= 1; }));
         return false;
       }},
      {"a foreign expansion after an interrupted run",
       [&](CraftedJournalEndToEnd&) {
         ArchiveSnapshot patched;
         const UndoRecord real = this->InFormat(this->RealRecord(&patched), version);
         // Another tool expands entry 9 of part 3 in the half-patched archive.
         this->Expand(patched, 3, 9,
                      PatternBytes(static_cast<size_t>(this->Record(patched, 3, 9).size), 7));
         this->Restore(patched);
         write(JournalFile({SealedRecord(real)}, version));
         return false;
       }},
      {"the first 512 bytes zeroed",
       [&](CraftedJournalEndToEnd&) {
         this->RealRecord();
         Bytes j = authoring::ReadFile(JournalPath());
         std::fill(j.begin(), j.begin() + std::min<size_t>(512, j.size()), 0);
         write(j);
         return true;
       }},
      {"a seal that claims 2 GiB",
       [&](CraftedJournalEndToEnd&) {
         Bytes j = openRecord([](UndoRecord&) {});
         JournalDigest sum;
         std::memcpy(sum.data(), &j[16 + undo_layout::kChecksumAt], sum.size());
         const auto seal = MakeSeal(uint64_t{2} << 30, sum);
         std::copy(seal.begin(), seal.end(), j.begin() + 16);
         write(j);
         return true;
       }},
      {"one byte turns DONE into OONE",
       [&](CraftedJournalEndToEnd&) {
         this->RealRecord();
         Bytes j = authoring::ReadFile(JournalPath());
         j[16 + undo_layout::kStateAt] = 'O';
         write(j);
         return true;
       }},
      {"a finished record whose DONE and seal were both lost",
       [&](CraftedJournalEndToEnd&) {
         this->RealRecord();
         Bytes j = authoring::ReadFile(JournalPath());
         PutLe32(j, 16 + undo_layout::kStateAt, undo_layout::kStateOpen);
         j[16 + 20] ^= 0x01;
         write(j);
         return true;
       }},
      {"a sealed record with one bit flipped in its saved bytes",
       [&](CraftedJournalEndToEnd&) {
         this->RealRecord();
         Bytes j = authoring::ReadFile(JournalPath());
         j[j.size() - 40] ^= 0x04;
         write(j);
         return true;
       }},
  };
  for (const uint32_t v : kVersions)
    for (const Refusal& row : rows) {
      version = v;
      SCOPED_TRACE(std::string(row.what) + ", format " + std::to_string(v));
      Restore(pristine_);
      fs::remove(JournalPath());
      const bool damage = row.make(*this);
      const ArchiveSnapshot before = Snapshot();
      const Bytes journal = authoring::ReadFile(JournalPath());
      auto unchanged = [&](const char* who) {
        EXPECT_EQ(Snapshot(), before) << who << " wrote to the archive";
        EXPECT_EQ(authoring::ReadFile(JournalPath()), journal) << who << " wrote to the journal";
      };
      const auto run = Patch({});
      if (damage)
        EXPECT_THAT(run.output, testing::StartsWith("Damaged undo data in LINKDATA.undo ("))
            << run.output;
      else
        EXPECT_THAT(run.output, testing::StartsWith(kChangedSince)) << run.output;
      EXPECT_EQ(run.exitCode, 3) << run.output;
      // One reason on standard error, for the refusal the run met.
      EXPECT_EQ(run.errors, damage ? kDamagedReason : kChangedSinceReason);
      unchanged("the run");
      const auto check = Patch({"--check"}, "");
      EXPECT_EQ(check.exitCode, 3) << check.output;
      unchanged("--check");
      const auto undo = Patch({"--undo"});
      EXPECT_THAT(undo.output, testing::HasSubstr(damage ? "Damaged undo data in LINKDATA.undo ("
                                                         : "changed since"))
          << undo.output;
      EXPECT_EQ(undo.exitCode, 3) << undo.output;
      unchanged("--undo");
      const auto tool = ArchiveToolUndo();
      EXPECT_THAT(tool.output,
                  testing::HasSubstr(damage ? "Damaged undo data in " : "changed since"))
          << tool.output;
      EXPECT_EQ(tool.exitCode, 2) << tool.output;
      unchanged("archive-tool undo");
    }
}

// The record a run wrote, left open as a run the machine stopped leaves
// it, with its seal damaged or intact: rolled back exactly, then applied
// again; and --undo takes it back exactly.
TEST_F(CraftedJournalEndToEnd, AnInterruptedRunComesBackExactly) {
  for (const uint32_t version : kVersions)
    for (const bool damagedSeal : {false, true}) {
      SCOPED_TRACE(std::string(damagedSeal ? "seal damaged" : "seal intact") + ", format " +
                   std::to_string(version));
      Restore(pristine_);
      fs::remove(JournalPath());
      ArchiveSnapshot patched;
      const UndoRecord real = InFormat(RealRecord(&patched), version);
      Bytes open = SealedRecord(real);
      if (damagedSeal) open[20] ^= 0x01;
      authoring::WriteFile(JournalPath(), JournalFile({open}, version));
      const auto undo = Patch({"--undo"});
      EXPECT_EQ(undo.output.rfind("Restored the archive after an interrupted run\n", 0), 0u)
          << undo.output;
      EXPECT_EQ(undo.exitCode, 0);
      EXPECT_EQ(Snapshot(), pristine_);
      EXPECT_FALSE(fs::exists(JournalPath()));

      Restore(patched);
      authoring::WriteFile(JournalPath(), JournalFile({open}, version));
      const auto rerun = Patch({});
      EXPECT_EQ(rerun.output.rfind("Restored the archive after an interrupted run\n", 0), 0u)
          << rerun.output;
      EXPECT_EQ(rerun.exitCode, 0);
      EXPECT_EQ(Snapshot(), patched);
    }
}

// A journal of an earlier format that records a finished run keeps its
// format: the next run appends its record in it (naming its checked patch
// as that format does, not as the payload's check took it), and each
// patch's --undo takes its run back.
TEST_F(CraftedJournalEndToEnd, AJournalOfAnEarlierFormatKeepsIt) {
  for (const uint32_t version :
       {undo_layout::kFormatVersionSha256, undo_layout::kFormatVersionXxh128}) {
    SCOPED_TRACE(version);
    Restore(pristine_);
    fs::remove(JournalPath());
    ArchiveSnapshot patched;
    const UndoRecord earlier = InFormat(RealRecord(&patched), version);
    JournalDigest after{};
    {
      std::array<CFile, kArchiveFileCount> files;
      ArchiveFileSet set{};
      for (unsigned f = 0; f < kArchiveFileCount; ++f) {
        const fs::path path = f == kIndexFileNumber ? authoring::IndexPath(dir_.path())
                                                    : authoring::PartPath(dir_.path(), f);
        ASSERT_TRUE(files[f].Open(path.wstring().c_str(), CFile::modeRead | CFile::shareDenyNone));
        set[f] = &files[f];
      }
      after = ArchiveStateHash(earlier, set);
    }
    authoring::WriteFile(JournalPath(), JournalFile({SealedRecord(earlier, &after)}, version));

    Payload second;
    second.records = {{2, 5, PATCH_TYPE_DATA, PatternBytes(300, 40)}};
    const fs::path secondPatch = exeDir_.path() / ("Second" + Patcher().extension().string());
    authoring::WritePatchExecutable(Patcher(), second, secondPatch);
    const auto run = testing_support::RunPatchIn(dir_.path(), secondPatch, "\n");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const Bytes journal = authoring::ReadFile(JournalPath());
    ASSERT_GE(journal.size(), 16u);
    EXPECT_EQ(journal[8], version);

    std::vector<std::string> argv = testing_support::PatcherLauncher();
    argv.insert(argv.end(), {fs::absolute(secondPatch).string(), "--undo"});
    const auto undoSecond = testing_support::RunProgram(argv, dir_.path(), "");
    EXPECT_EQ(undoSecond.exitCode, 0) << undoSecond.output;
    EXPECT_EQ(undoSecond.output.rfind("Undid Second", 0), 0u) << undoSecond.output;
    EXPECT_EQ(Snapshot(), patched);
    const auto undoFirst = Patch({"--undo"});
    EXPECT_EQ(undoFirst.exitCode, 0) << undoFirst.output;
    EXPECT_EQ(Snapshot(), pristine_);
    EXPECT_FALSE(fs::exists(JournalPath()));
  }
}

// A record never sealed: its run stopped before it wrote a byte, and the
// archive shows it. It is dropped without a word, whatever its body claims.
TEST_F(CraftedJournalEndToEnd, AnUnsealedRecordIsDroppedWhenTheArchiveIsUntouched) {
  UndoRecord r;
  r.lengths = {};
  Bytes body = EncodeUndoRecord(r);
  PutLe32(body, undo_layout::kNameLengthAt, 0x80000000u);  // a 2 GiB name, unchecked
  authoring::WriteFile(JournalPath(), JournalFile({body}, r.version));
  const auto run = Patch({});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, testing::Not(testing::HasSubstr("Restored"))) << run.output;
  const auto undo = Patch({"--undo"});
  EXPECT_EQ(undo.exitCode, 0) << undo.output;
  EXPECT_EQ(Snapshot(), pristine_);
}

// What a run stopped while it wrote its record leaves (a disk that filled,
// a cut header): nothing to undo, but --undo and archive-tool undo drop it
// as a run's start does, the file with it when nothing else is left, and
// the archive stays as it is.
TEST_F(CraftedJournalEndToEnd, UndoDropsARecordThatWasNeverSealed) {
  ArchiveSnapshot patched;
  const UndoRecord real = RealRecord(&patched);
  const Bytes finished = authoring::ReadFile(JournalPath());
  Bytes body = EncodeUndoRecord(real);  // its seal still zeros
  body.resize(body.size() / 2);
  const Bytes header = JournalFile({}, real.version);
  struct Row {
    const char* what;
    Bytes journal;
    bool undoes;  // a finished run before the tail: undone, the tail with it
  };
  const Row rows[] = {
      {"a header cut short", Bytes(header.begin(), header.begin() + 9), false},
      {"half a first record", JournalFile({body}, real.version), false},
      {"a finished run, then half a record",
       [&] {
         Bytes b = finished;
         b.insert(b.end(), body.begin(), body.end());
         return b;
       }(),
       true},
  };
  struct Program {
    const char* name;
    std::function<testing_support::ProcessResult()> run;
  };
  const Program programs[] = {
      {"--undo", [&] { return Patch({"--undo"}); }},
      {"archive-tool undo", [&] { return ArchiveToolUndo(); }},
  };
  for (const Program& program : programs)
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(program.name) + ", " + row.what);
      Restore(row.undoes ? patched : pristine_);
      authoring::WriteFile(JournalPath(), row.journal);
      const auto r = program.run();
      if (row.undoes) {
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_THAT(r.output, testing::HasSubstr("Undid ")) << r.output;
      } else {
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_EQ(r.output.rfind("Nothing to undo\n", 0), 0u) << r.output;
      }
      EXPECT_EQ(Snapshot(), pristine_);
      EXPECT_FALSE(fs::exists(JournalPath()));
    }
}

// Runs that finished, and what came after them: recovery and undo never
// take back another program's bytes, and never put back a record that
// would leave an archive no run can open.
class FinishedRunEndToEnd : public CraftedJournalEndToEnd {
 protected:
  // The after-hash of `record` over the archive in the folder now.
  JournalDigest AfterHash(const UndoRecord& record) const {
    std::array<CFile, kArchiveFileCount> files;
    ArchiveFileSet set{};
    for (unsigned f = 0; f < kArchiveFileCount; ++f) {
      const fs::path path = f == kIndexFileNumber ? authoring::IndexPath(dir_.path())
                                                  : authoring::PartPath(dir_.path(), f);
      EXPECT_TRUE(files[f].Open(path.wstring().c_str(), CFile::modeRead | CFile::shareDenyNone));
      set[f] = &files[f];
    }
    return ArchiveStateHash(record, set);
  }
  Bytes Journal() const {
    return fs::exists(JournalPath()) ? authoring::ReadFile(JournalPath()) : Bytes{};
  }
  // The SHA-256 of the five archive files and the journal, for the log.
  std::string Digests() const {
    static const char kHex[] = "0123456789abcdef";
    std::vector<Bytes> files = Snapshot().files;
    files.push_back(Journal());
    std::string text;
    for (const Bytes& f : files) {
      Sha256 h;
      h.Update(f.data(), f.size());
      const Sha256Digest d = h.Finish();
      text += ' ';
      for (uint8_t b : d) text += {kHex[b >> 4], kHex[b & 15]};
    }
    return text;
  }
  testing_support::ProcessResult Verify() {
    std::vector<std::string> argv = testing_support::PatcherLauncher();
    argv.push_back(
        (Patcher().parent_path() / ("archive-tool" + Patcher().extension().string())).string());
    argv.insert(argv.end(), {"verify", dir_.path().string()});
    return testing_support::RunProgram(argv, dir_.path(), "");
  }
};

// A run finished, but its "DONE" was lost with the power; then another
// program wrote 6 bytes into what the run had written. The run was
// finished: no start rolls it back, --undo refuses it as changed since
// (turning it "DONE" and nothing else), and the other program's bytes stay.
TEST_F(FinishedRunEndToEnd, AFinishedRunIsNeverRolledBackOverALaterChange) {
  struct Row {
    const char* what;
    unsigned part;
    uint32_t entry;
  };
  const Row rows[] = {
      {"6 bytes into the entry the run rewrote in place", 2, 5},
      {"6 bytes into the copy an expansion appended", 0, 3},
  };
  const Bytes foreign = {0xF0, 0x0D, 0xCA, 0xFE, 0xBE, 0xEF};
  for (const uint32_t version : kVersions)
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + ", format " + std::to_string(version));
      Restore(pristine_);
      fs::remove(JournalPath());
      ArchiveSnapshot patched;
      const UndoRecord real = InFormat(RealRecord(&patched), version);
      const JournalDigest after = AfterHash(real);
      const Bytes done = JournalFile({SealedRecord(real, &after)}, version);
      Bytes lostDone = done;
      PutLe32(lostDone, 16 + undo_layout::kStateAt, undo_layout::kStateOpen);
      ArchiveSnapshot changed = patched;
      Overwrite(changed, row.part, Record(patched, row.part, row.entry).offset + 100, foreign);
      const auto put = [&] {
        Restore(changed);
        authoring::WriteFile(JournalPath(), lostDone);
      };
      put();
      const std::string before = Digests();

      const auto check = Patch({"--check"}, "");
      EXPECT_THAT(check.output, testing::Not(testing::HasSubstr("Restored"))) << check.output;
      EXPECT_EQ(Snapshot(), changed) << "--check wrote to the archive";
      EXPECT_EQ(Journal(), lostDone) << "--check wrote to the journal";

      const auto undo = Patch({"--undo", "--run", "1"});
      EXPECT_THAT(undo.output, testing::StartsWith("Can't undo Fix")) << undo.output;
      EXPECT_THAT(undo.output, testing::HasSubstr("changed since, nothing was changed\n"))
          << undo.output;
      EXPECT_EQ(undo.exitCode, 3) << undo.output;
      EXPECT_EQ(Snapshot(), changed);
      EXPECT_EQ(Journal(), done) << "--undo changed more than the state word";

      put();
      const auto tool = ArchiveToolUndo();
      EXPECT_THAT(tool.output, testing::HasSubstr("changed since")) << tool.output;
      EXPECT_EQ(tool.exitCode, 2) << tool.output;
      EXPECT_EQ(Snapshot(), changed);
      EXPECT_EQ(Journal(), done);

      // The next run writes its own record over the change, and its undo
      // gives the other program's bytes back.
      put();
      const auto run = Patch({});
      EXPECT_THAT(run.output, testing::Not(testing::HasSubstr("Restored"))) << run.output;
      EXPECT_EQ(run.exitCode, 0) << run.output;
      const auto undoRun = Patch({"--undo"});
      EXPECT_THAT(undoRun.output, testing::StartsWith("Undid Fix")) << undoRun.output;
      EXPECT_EQ(Snapshot(), changed);
      EXPECT_EQ(Journal(), done);
      std::printf(
          "%s, format %u: SHA-256 of the five files and the journal\n  before%s\n  after %s\n",
          row.what, version, before.c_str(), Digests().c_str());
    }
}

// Records whose checks hold but that would leave an archive no run can
// open, or take back what a run that saved nothing never wrote: every
// program that would roll one back calls them damaged and writes nothing.
// (A finished record is met by --undo and archive-tool undo; one left
// open, without its end, by every program.)
TEST_F(FinishedRunEndToEnd, ForgedRecordsNeverRollBackIntoABrokenArchive) {
  struct Row {
    const char* what;
    bool alsoOpen;  // a record left open without its end is forged alike
    // Makes the record, and the archive it meets, from a real run's.
    std::function<void(FinishedRunEndToEnd&, UndoRecord&, ArchiveSnapshot&)> forge;
  };
  const auto indexWith = [](const ArchiveSnapshot& s, const SavedRange& range) {
    Bytes index = s.files[4];
    std::copy(range.bytes.begin(), range.bytes.end(),
              index.begin() + static_cast<ptrdiff_t>(range.offset));
    return index;
  };
  const std::vector<Row> rows = {
      {"a part length 4,096 short", true,
       [](FinishedRunEndToEnd&, UndoRecord& r, ArchiveSnapshot& s) {
         ASSERT_GT(s.files[3].size(), 8192u);
         r.lengths[3] -= 4096;
       }},
      {"a saved index record that points past its part", true,
       [&](FinishedRunEndToEnd&, UndoRecord& r, ArchiveSnapshot&) {
         for (SavedRange& range : r.ranges) {
           if (range.file != kIndexFileNumber) continue;
           const uint64_t past = r.lengths[0] + 4096;
           for (int i = 0; i < 8; ++i) range.bytes[i] = static_cast<uint8_t>(past >> (8 * i));
           const Bytes index = indexWith(this->pristine_, range);
           r.indexHash = JournalHashOf(r.version, index.data(), index.size());
         }
       }},
      {"a saved index record that starts another part, and no part range", true,
       [&](FinishedRunEndToEnd&, UndoRecord& r, ArchiveSnapshot&) {
         std::erase_if(r.ranges,
                       [](const SavedRange& range) { return range.file != kIndexFileNumber; });
         for (SavedRange& range : r.ranges) {
           if (range.file != kIndexFileNumber) continue;
           std::fill(range.bytes.begin(), range.bytes.begin() + 8, 0);
           const Bytes index = indexWith(this->pristine_, range);
           r.indexHash = JournalHashOf(r.version, index.data(), index.size());
         }
       }},
      {"no saved ranges, over an expansion", true,
       [](FinishedRunEndToEnd&, UndoRecord& r, ArchiveSnapshot& s) {
         r.ranges.clear();
         r.indexHash = JournalHashOf(r.version, s.files[4].data(), s.files[4].size());
       }},
      {"no saved ranges, over bytes appended to a part", false,
       [this](FinishedRunEndToEnd&, UndoRecord& r, ArchiveSnapshot& s) {
         s = this->pristine_;
         s.files[1].insert(s.files[1].end(), 512, 0x5A);
         r.ranges.clear();
         r.indexHash = JournalHashOf(r.version, s.files[4].data(), s.files[4].size());
       }},
  };
  for (const uint32_t version : kVersions)
    for (const Row& row : rows)
      for (const bool finished : {true, false}) {
        if (!finished && !row.alsoOpen) continue;
        SCOPED_TRACE(std::string(row.what) + (finished ? ", finished" : ", left open") +
                     ", format " + std::to_string(version));
        Restore(pristine_);
        fs::remove(JournalPath());
        ArchiveSnapshot archive;
        UndoRecord record = InFormat(RealRecord(&archive), version);
        row.forge(*this, record, archive);
        Restore(archive);
        const JournalDigest after = AfterHash(record);
        authoring::WriteFile(
            JournalPath(),
            JournalFile({SealedRecord(record, finished ? &after : nullptr)}, version));
        const ArchiveSnapshot before = Snapshot();
        const Bytes journal = Journal();
        const std::string digests = Digests();
        auto refused = [&](const char* who, const testing_support::ProcessResult& r, int exitCode) {
          EXPECT_THAT(r.output, testing::HasSubstr("Damaged undo data in "))
              << who << ": " << r.output;
          EXPECT_THAT(r.output, testing::HasSubstr("LINKDATA.undo (the newest record "))
              << who << ": " << r.output;
          EXPECT_EQ(r.exitCode, exitCode) << who << ": " << r.output;
          EXPECT_EQ(Snapshot(), before) << who << " wrote to the archive";
          EXPECT_EQ(Journal(), journal) << who << " wrote to the journal";
        };
        if (!finished) {
          refused("the run", Patch({}), 3);
          refused("--check", Patch({"--check"}, ""), 3);
        }
        refused("--undo", Patch({"--undo", "--run", "1"}), 3);
        refused("archive-tool undo", ArchiveToolUndo(), 2);
        EXPECT_EQ(Verify().exitCode, 0);
        std::printf(
            "%s, %s, format %u: SHA-256 of the five files and the journal\n  before%s\n  after "
            "%s\n",
            row.what, finished ? "finished" : "left open", version, digests.c_str(),
            Digests().c_str());
      }
}

// An entry that ran past its part's end before the run is the archive's
// own damage, not the record's: the run over it is still undone exactly.
TEST_F(FinishedRunEndToEnd, DamageTheArchiveHadBeforeTheRunDoesNotBlockItsUndo) {
  ArchiveSnapshot damaged = pristine_;
  damaged.files[3].resize(damaged.files[3].size() - 8);
  Restore(damaged);
  const auto run = Patch({});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const auto undo = Patch({"--undo"});
  EXPECT_THAT(undo.output, testing::StartsWith("Undid Fix")) << undo.output;
  EXPECT_EQ(undo.exitCode, 0);
  EXPECT_EQ(Snapshot(), damaged);
  EXPECT_FALSE(fs::exists(JournalPath()));
}

}  // namespace
