// Power cuts at every moment of an undo of a run that is not the newest:
// run 2 of 3, where runs 2 and 3 each wrote an entry run 1 wrote as well,
// and runs 2 and 3 appended copies. The undo's writes, flushes, the journal's rewrite
// into a temporary file and its rename are logged; each crash state is the
// folder as the disk may hold it when power fails after some operation:
// everything flushed is there, of the writes since their file's last flush
// any subset may be missing (none, all, each one alone missing, each one
// alone present), and a rename not yet followed by a flush of the folder
// may or may not have happened. In each distinct state the next undo
// completes or rolls back what was cut short, and leaves either the three
// runs as they were or runs 1 and 3 with run 2 gone; undoing every run then
// gives the original files byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "app/undo_newest_run.h"
#include "hash/sha256.h"
#include "payload/patch_format.h"
#include "platform/text.h"
#include "testing/fault_injection.h"
#include "testing/in_process_run.h"
#include "testing/scenario.h"
#include "tests/support/temp_dir.h"
#include "tests/support/torn_sector.h"
#include "tools/authoring/installation.h"
#include "tools/authoring/payload_builder.h"

namespace {

namespace fs = std::filesystem;
namespace fault = reliability::fault;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Payload;
using authoring::PatternBytes;
using fault::FileOperation;

// The folder's files by name.
using Folder = std::map<std::string, Bytes>;

std::string NameOf(const std::wstring& path) { return fs::path(path).filename().string(); }

struct Tally {
  uint64_t states = 0;
  uint64_t distinct = 0;
  uint64_t losing = 0;
  uint64_t rolledBack = 0;  // the next undo found an open record and rolled it back
  std::string firstLoss;
};

class OutOfOrderPowerLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    authoring::Installation inst = authoring::Installation::WithCounts(authoring::kReferenceCounts);
    inst.parts[0][3] = EntrySpec::Compressed(PatternBytes(700, 1), 256);
    inst.parts[1][4] = EntrySpec::Uncompressed(PatternBytes(400, 5));
    inst.parts[2][5] = EntrySpec::Uncompressed(PatternBytes(300, 2));
    inst.parts[3][9] = EntrySpec::Compressed(PatternBytes(5000, 3), 1024);
    inst.parts[3][11] = EntrySpec::Compressed(PatternBytes(3000, 4), 512);
    inst.Write(dir_.path());
    pristine_ = reliability::ReadArchiveFiles(dir_.path());
    // Run 2 writes run 1's entry of part 0 again, one in place in part 1,
    // and expands one of part 3; run 3 expands another behind that copy,
    // and writes run 1's entry of part 2 again.
    Make("one.bin", {{0, 3, PATCH_TYPE_DATA, PatternBytes(700, 10)},
                     {2, 5, PATCH_TYPE_DATA, PatternBytes(300, 11)}});
    Make("two.bin", {{0, 3, PATCH_TYPE_DATA, PatternBytes(700, 21)},
                     {1, 4, PATCH_TYPE_DATA, PatternBytes(400, 22)},
                     {3, 9, PATCH_TYPE_DATA, PatternBytes(5000, 20)}});
    Make("three.bin", {{2, 5, PATCH_TYPE_DATA, PatternBytes(300, 30)},
                       {3, 11, PATCH_TYPE_DATA, PatternBytes(3000, 31)}});
    for (const char* patch : {"one.bin", "two.bin", "three.bin"})
      ASSERT_EQ(reliability::RunInProcess(dir_.path(), patches_.path() / patch).exitCode, 0);
    stacked_ = Read();
  }
  void TearDown() override { fault::Reset(); }

  void Make(const char* name, std::vector<authoring::PayloadRecord> records) {
    Payload p;
    p.records = std::move(records);
    authoring::WriteFile(patches_.path() / name, p.Build(0));
  }

  Folder Read() const {
    Folder f;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      f[e.path().filename().string()] = authoring::ReadFile(e.path());
    return f;
  }
  void Put(const Folder& f) {
    for (const auto& e : fs::directory_iterator(dir_.path()))
      if (f.count(e.path().filename().string()) == 0) fs::remove(e.path());
    for (const auto& [name, bytes] : f) authoring::WriteFile(dir_.path() / name, bytes);
  }
  // Without temporary files a cut left behind: the archive and the journal.
  static Folder Kept(Folder f) {
    std::erase_if(f, [](const auto& e) {
      return e.first.rfind("LINKDATA", 0) != 0 ||
             std::count(e.first.begin(), e.first.end(), '.') != 1;
    });
    return f;
  }
  UndoReport Undo(UndoChoice::Kind kind, unsigned run = 0) {
    UndoChoice choice;
    choice.kind = kind;
    choice.run = run;
    return UndoRecordedRun(dir_.path().wstring(), choice);
  }

  // Whether operation `j` no longer waits for the disk at `cut`: a write or
  // resize followed by a flush of its file, a rename by a flush of the folder.
  bool Settled(const std::vector<FileOperation>& ops, size_t j, size_t cut,
               bool honourFlushes) const {
    if (!honourFlushes) return false;
    const auto kind =
        ops[j].kind == FileOperation::kRename ? FileOperation::kFolderFlush : FileOperation::kFlush;
    for (size_t k = j + 1; k < cut; ++k)
      if (ops[k].kind == kind &&
          (kind == FileOperation::kFolderFlush || ops[k].file == ops[j].file))
        return true;
    return false;
  }

  // `torn`: a lost write leaves garbage over its sectors, not the bytes before.
  Folder Cut(const std::vector<FileOperation>& ops, size_t cut, const std::vector<bool>& dropped,
             bool torn) const {
    Folder f = stacked_;
    for (size_t j = 0; j < cut; ++j) {
      const FileOperation& op = ops[j];
      const std::string name = NameOf(op.file);
      switch (op.kind) {
        case FileOperation::kRemove:
          f.erase(name);
          break;
        case FileOperation::kSetLength:
          if (!dropped[j]) f[name].resize(op.position, 0);
          break;
        case FileOperation::kWrite: {
          Bytes& file = f[name];
          const uint64_t end = op.position + op.bytes.size();
          if (file.size() < end) file.resize(end, 0);
          if (!dropped[j])
            std::copy(op.bytes.begin(), op.bytes.end(), file.begin() + op.position);
          else if (torn)
            testing_support::TearSectors(file, op.position, op.bytes.size(), j);
          break;
        }
        case FileOperation::kRename:
          if (!dropped[j]) {
            f[NameOf(op.target)] = std::move(f[name]);
            f.erase(name);
          }
          break;
        default:
          break;
      }
    }
    return f;
  }

  // The next undo in the state, then the undo of every run.
  void Recover(const Folder& state, const std::string& what, Tally& tally) {
    Sha256 h;
    for (const auto& [name, bytes] : state) {
      h.Update(name.data(), name.size());
      h.UpdateLe64(bytes.size());
      h.Update(bytes.data(), bytes.size());
    }
    if (!seen_.insert(h.Finish()).second) return;
    ++tally.distinct;
    const auto lost = [&](const std::string& how) {
      if (tally.losing++ == 0) tally.firstLoss = what + ": " + how;
    };
    Put(state);
    const UndoReport first = Undo(UndoChoice::Kind::kAll);
    if (first.status == UndoStatus::kRecovered) {
      ++tally.rolledBack;
      const Folder left = Kept(Read());
      if (left != Kept(stacked_) && left != Kept(undone_))
        return lost("the rollback left neither the three runs nor runs 1 and 3: " +
                    WideToUtf8(first.message));
      const UndoReport rest = Undo(UndoChoice::Kind::kAll);
      if (rest.status != UndoStatus::kUndone)
        return lost("--undo --all said " + WideToUtf8(rest.message));
    } else if (first.status != UndoStatus::kUndone) {
      return lost("--undo --all said " + WideToUtf8(first.message) + WideToUtf8(first.reason));
    }
    if (reliability::ReadArchiveFiles(dir_.path()) != pristine_)
      return lost("not the original files");
    if (fs::exists(dir_.path() / "LINKDATA.undo")) return lost("a journal is left");
  }

  Tally EveryCut(const std::vector<FileOperation>& ops, bool honourFlushes, bool torn = false) {
    Tally tally;
    seen_.clear();
    for (size_t cut = 0; cut <= ops.size(); ++cut) {
      std::vector<size_t> pending;
      for (size_t j = 0; j < cut; ++j) {
        const auto kind = ops[j].kind;
        if ((kind == FileOperation::kWrite || kind == FileOperation::kSetLength ||
             kind == FileOperation::kRename) &&
            !Settled(ops, j, cut, honourFlushes))
          pending.push_back(j);
      }
      std::set<std::vector<bool>> dropSets;
      const std::vector<bool> none(pending.size(), false), all(pending.size(), true);
      dropSets.insert(none);
      dropSets.insert(all);
      for (size_t i = 0; i < pending.size(); ++i) {
        std::vector<bool> one = none, allButOne = all;
        one[i] = true;
        allButOne[i] = false;
        dropSets.insert(one);
        dropSets.insert(allButOne);
      }
      for (const auto& drop : dropSets) {
        std::vector<bool> dropped(ops.size(), false);
        for (size_t i = 0; i < pending.size(); ++i) dropped[pending[i]] = drop[i];
        ++tally.states;
        Recover(Cut(ops, cut, dropped, torn),
                "cut after operation " + std::to_string(cut) + " of " + std::to_string(ops.size()) +
                    ", " + std::to_string(std::count(drop.begin(), drop.end(), true)) + " of " +
                    std::to_string(pending.size()) + " unsettled operations lost",
                tally);
      }
    }
    return tally;
  }

  testing_support::TempDir dir_, patches_;
  reliability::ArchiveFiles pristine_;
  Folder stacked_, undone_;
  std::set<Sha256Digest> seen_;
};

TEST_F(OutOfOrderPowerLoss, EveryCrashStateKeepsTheOtherRunsAndTheirUndo) {
  std::vector<FileOperation> ops;
  fault::Reset();
  fault::RecordFileOperations(&ops);
  const UndoReport undo = Undo(UndoChoice::Kind::kRun, 2);
  fault::Reset();
  ASSERT_EQ(undo.status, UndoStatus::kUndone) << WideToUtf8(undo.message);
  undone_ = Read();
  const auto count = [&](FileOperation::Kind kind) {
    return std::count_if(ops.begin(), ops.end(), [&](const auto& op) { return op.kind == kind; });
  };
  ASSERT_EQ(count(FileOperation::kRename), 1);
  ASSERT_EQ(count(FileOperation::kFolderFlush), 1);
  const std::string temp = NameOf(std::find_if(ops.begin(), ops.end(), [](const auto& op) {
                                    return op.kind == FileOperation::kRename;
                                  })->file);
  ASSERT_TRUE(std::any_of(ops.begin(), ops.end(), [&](const auto& op) {
    return op.kind == FileOperation::kWrite && NameOf(op.file) == temp;
  })) << "the rewrite's writes are not logged";

  const Tally tally = EveryCut(ops, true);
  EXPECT_EQ(tally.losing, 0u) << tally.firstLoss;
  EXPECT_GT(tally.rolledBack, 0u);
  // As if nothing were ever flushed: the check must see the damage a power
  // cut then does, or it proves nothing above.
  const Tally unflushed = EveryCut(ops, false);
  EXPECT_GT(unflushed.losing, 0u);
  // Lost writes torn, garbage over their sectors (tests/support/torn_sector.h).
  const Tally torn = EveryCut(ops, true, true);
  EXPECT_EQ(torn.states, tally.states);
  std::printf(
      "out-of-order undo: %zu operations (%ld flushes, %ld renames); crash states: %llu, "
      "distinct: %llu, rolled back by the next undo: %llu, losing data or an undo: %llu; "
      "with flushes ignored: %llu states, %llu distinct, %llu losing; "
      "with torn sectors: %llu distinct, %llu losing\n",
      ops.size(), static_cast<long>(count(FileOperation::kFlush)),
      static_cast<long>(count(FileOperation::kRename)),
      static_cast<unsigned long long>(tally.states),
      static_cast<unsigned long long>(tally.distinct),
      static_cast<unsigned long long>(tally.rolledBack),
      static_cast<unsigned long long>(tally.losing),
      static_cast<unsigned long long>(unflushed.states),
      static_cast<unsigned long long>(unflushed.distinct),
      static_cast<unsigned long long>(unflushed.losing),
      static_cast<unsigned long long>(torn.distinct), static_cast<unsigned long long>(torn.losing));
}

}  // namespace
