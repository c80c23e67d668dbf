// The real patcher killed with SIGKILL at random moments of a long run
// with many expansions, or many resize records: whatever moment the kill hits, the archive stays
// consistent and at most the entry being written is torn; the next run
// rolls the interrupted one back and gives exactly the archive of one
// undisturbed run, and --undo then gives back the original.
// PATCHER_CRASH_KILLS sets the number of kills (CI runs a reduced number).
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

#include "payload/patch_format.h"
#include "testing/archive_consistency.h"
#include "testing/scenario.h"
#include "testing/subprocess.h"
#include "tests/support/patcher_process.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/installation.h"
#include "tools/authoring/payload_builder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Killed {
  std::string output;
  bool diedBySignal = false;
  std::chrono::microseconds firstOutput{-1};  // when the first record line came
};

// Starts `argv` in `dir` and kills it after `delay` (unless it ended first).
Killed RunAndKill(const fs::path& dir, const std::vector<std::string>& argv,
                  std::chrono::microseconds delay) {
  testing_support::SubprocessOptions options;
  options.cwd = dir;
  options.in = testing_support::Redirect::Null();
  options.out = testing_support::Redirect::Pipe();
  testing_support::Subprocess child = testing_support::Subprocess::Start(argv, options);
  const int out = child.fd(1);
  // Reads the output as it comes, so the patcher never blocks on the pipe,
  // until the moment of the kill or the end of the run.
  fcntl(out, F_SETFL, O_NONBLOCK);
  Killed result;
  const auto started = Clock::now();
  const auto deadline = started + delay;
  bool ended = false;
  char buf[4096];
  while (Clock::now() < deadline) {
    if (child.TryWait()) {
      ended = true;
      break;
    }
    if (const ssize_t n = read(out, buf, sizeof buf); n > 0) {
      if (result.output.empty())
        result.firstOutput =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
      result.output.append(buf, static_cast<size_t>(n));
    }
  }
  if (!ended) child.Kill();
  fcntl(out, F_SETFL, 0);
  for (ssize_t n; (n = read(out, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.output.append(buf, static_cast<size_t>(n));
  }
  const testing_support::ExitStatus status = child.Wait();
  result.diedBySignal = status.killedBySignal;
  // Only the kill may stop it: another signal (an assert's abort, a crash)
  // is a fault of the run's own, not a moment to recover from.
  EXPECT_TRUE(!status.killedBySignal || status.code == 128 + SIGKILL)
      << "died of signal " << status.code - 128 << "\n"
      << result.output;
  return result;
}

Killed RunAndKill(const fs::path& dir, const fs::path& exe, std::chrono::microseconds delay) {
  return RunAndKill(dir, std::vector<std::string>{exe.string()}, delay);
}

unsigned KillsWanted() {
  const char* env = std::getenv("PATCHER_CRASH_KILLS");
  return env != nullptr && *env != '\0' ? static_cast<unsigned>(std::atoi(env)) : 25;
}

// A run of expansions, and one of resize records, each with in-place
// writes between them.
class CrashConsistency : public ::testing::TestWithParam<const char*> {};

TEST_P(CrashConsistency, SigkillAtRandomMoments) {
  if (!testing_support::PatcherLauncher().empty()) GTEST_SKIP() << "needs the native patcher";
  const auto scenario = std::string(GetParam()) == "Resizes"
                            ? reliability::Scenario::LargeResizes(48, 192 * 1024)
                            : reliability::Scenario::Large(48, 192 * 1024);
  testing_support::TempDir dir;
  scenario.installation.Write(dir.path());
  const auto pristine = reliability::ReadArchiveFiles(dir.path());
  const fs::path exe = testing_support::MakePatch(dir.path(), scenario.MakePayload());

  // An undisturbed run gives the span that the kills fall into.
  const auto start = Clock::now();
  const Killed full = RunAndKill(dir.path(), exe, std::chrono::seconds(60));
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  ASSERT_FALSE(full.diedBySignal) << "the run took a minute";
  ASSERT_THAT(full.output, testing::HasSubstr("Success!\n")) << full.output;
  const auto fullReport = reliability::CheckArchive(dir.path(), scenario, pristine, full.output);
  ASSERT_TRUE(fullReport.ok()) << fullReport.Describe();
  ASSERT_EQ(fullReport.doneRecords, scenario.records.size());
  const auto patched = reliability::ReadArchiveFiles(dir.path());
  const fs::path journal = dir.path() / "LINKDATA.undo";

  std::mt19937 rng(20261214);
  // Runs vary in length; most kills should still land before the end. One
  // kill in four falls anywhere in the run, the others while records are
  // being written (from the first record line on), where a kill leaves the
  // most to repair.
  ASSERT_GT(full.firstOutput.count(), 0);
  std::uniform_int_distribution<int64_t> anywhere(0, span.count() * 9 / 10);
  std::uniform_int_distribution<int64_t> writing(full.firstOutput.count() * 9 / 10,
                                                 span.count() * 9 / 10);
  auto moment = [&](std::mt19937& r) { return r() % 4 == 0 ? anywhere(r) : writing(r); };
  const unsigned kills = KillsWanted();
  unsigned midRun = 0, torn = 0, tornAfter = 0, recovered = 0, notAsUndisturbed = 0, notUndone = 0;
  uint64_t wrongBytes = 0, doneAtKill = 0;
  for (unsigned k = 0; k < kills; ++k) {
    reliability::WriteArchiveFiles(dir.path(), pristine);
    fs::remove(journal);
    const Killed r = RunAndKill(dir.path(), exe, std::chrono::microseconds(moment(rng)));
    midRun += r.diedBySignal;
    const auto report = reliability::CheckArchive(dir.path(), scenario, pristine, r.output);
    EXPECT_TRUE(report.ok()) << "kill " << k << "\n" << report.Describe() << "\n" << r.output;
    EXPECT_LE(report.tornEntries, 1u) << "kill " << k;
    torn += report.tornEntries;
    wrongBytes += report.wronglyWrittenBytes;
    doneAtKill += report.doneRecords;

    // The next run repairs whatever the kill left, then patches as usual.
    const auto rerun = testing_support::RunPatchIn(dir.path(), exe, "\n");
    recovered += rerun.output.rfind("Restored the archive after an interrupted run\n", 0) == 0;
    EXPECT_EQ(rerun.exitCode, 0) << "kill " << k << "\n" << rerun.output;
    const auto after = reliability::CheckArchive(dir.path(), scenario, pristine, rerun.output);
    tornAfter += after.tornEntries;
    const bool asUndisturbed = reliability::ReadArchiveFiles(dir.path()) == patched;
    EXPECT_TRUE(asUndisturbed) << "kill " << k << "\n" << rerun.output;
    notAsUndisturbed += !asUndisturbed;

    const auto undo = testing_support::RunProgram({exe.string(), "--undo"}, dir.path(), "\n");
    EXPECT_EQ(undo.exitCode, 0) << "kill " << k << "\n" << undo.output;
    const bool original = reliability::ReadArchiveFiles(dir.path()) == pristine;
    EXPECT_TRUE(original) << "kill " << k << "\n" << undo.output;
    notUndone += !original;
  }
  EXPECT_EQ(wrongBytes, 0u);
  std::printf(
      "kills: %u (%u mid-run), run span %lld us, records done at kill: %llu, torn entries: %u, "
      "wrongly written bytes: %llu\n"
      "after the next run: %u rolled back an interrupted run, torn entries %u, archives unlike "
      "one undisturbed run %u; after --undo, archives unlike the original %u\n",
      kills, midRun, static_cast<long long>(span.count()),
      static_cast<unsigned long long>(doneAtKill), torn,
      static_cast<unsigned long long>(wrongBytes), recovered, tornAfter, notAsUndisturbed,
      notUndone);
}

INSTANTIATE_TEST_SUITE_P(Runs, CrashConsistency, ::testing::Values("Expansions", "Resizes"),
                         [](const auto& info) { return std::string(info.param); });

// The folder's files by name, without the temporary files a kill may leave.
std::map<std::string, authoring::Bytes> GameFiles(const fs::path& dir) {
  std::map<std::string, authoring::Bytes> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".partial-") == std::string::npos) files[name] = authoring::ReadFile(e.path());
  }
  return files;
}

void PutGameFiles(const fs::path& dir, const std::map<std::string, authoring::Bytes>& files) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
  for (const auto& [name, bytes] : files) authoring::WriteFile(dir / name, bytes);
}

// The undo of run 2 of 3 (run 3 wrote an entry run 1 wrote, runs 2 and 3
// appended copies), killed at random moments: the journal's rewrite, the
// archive writes and the journal's close all get hit. The patch's --undo,
// started again, ends as one undisturbed undo, and --undo --all then gives
// the original files.
TEST(CrashConsistencyOfUndo, SigkillAtRandomMomentsOfAnOutOfOrderUndo) {
  if (!testing_support::PatcherLauncher().empty()) GTEST_SKIP() << "needs the native patcher";
  using authoring::EntrySpec;
  using authoring::PatternBytes;
  testing_support::TempDir dir, patches;
  authoring::Installation inst = authoring::Installation::WithCounts(authoring::kReferenceCounts);
  inst.parts[0][3] = EntrySpec::Compressed(PatternBytes(700, 1), 256);
  inst.parts[2][5] = EntrySpec::Uncompressed(PatternBytes(300, 2));
  inst.parts[3][9] = EntrySpec::Compressed(PatternBytes(256 * 1024, 3), 4096);
  inst.parts[3][11] = EntrySpec::Compressed(PatternBytes(64 * 1024, 4), 4096);
  constexpr unsigned kInPlace = 32;
  for (unsigned i = 0; i < kInPlace; ++i)
    inst.parts[1][10 + i] = EntrySpec::Uncompressed(PatternBytes(64 * 1024, 100 + i));
  inst.Write(dir.path());
  const auto pristine = reliability::ReadArchiveFiles(dir.path());

  auto make = [&](const char* name, std::vector<authoring::PayloadRecord> records) {
    authoring::Payload p;
    p.records = std::move(records);
    fs::create_directory(patches.path() / name);
    return testing_support::MakePatch(patches.path() / name, p);
  };
  const fs::path one = make("one", {{0, 3, PATCH_TYPE_DATA, PatternBytes(700, 10)},
                                    {2, 5, PATCH_TYPE_DATA, PatternBytes(300, 11)}});
  std::vector<authoring::PayloadRecord> second = {
      {0, 3, PATCH_TYPE_DATA, PatternBytes(700, 21)},
      {3, 9, PATCH_TYPE_DATA, PatternBytes(256 * 1024, 20)}};
  for (unsigned i = 0; i < kInPlace; ++i)
    second.push_back({1, 10 + i, PATCH_TYPE_DATA, PatternBytes(64 * 1024, 200 + i)});
  const fs::path two = make("two", std::move(second));
  const fs::path three = make("three", {{2, 5, PATCH_TYPE_DATA, PatternBytes(300, 30)},
                                        {3, 11, PATCH_TYPE_DATA, PatternBytes(64 * 1024, 31)}});
  for (const fs::path& patch : {one, two, three})
    ASSERT_EQ(testing_support::RunPatchIn(dir.path(), patch, "\n").exitCode, 0) << patch;
  const auto stacked = GameFiles(dir.path());
  const std::vector<std::string> undoTwo = {two.string(), "--undo"};

  const auto start = Clock::now();
  const Killed full = RunAndKill(dir.path(), undoTwo, std::chrono::seconds(60));
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  ASSERT_FALSE(full.diedBySignal) << "the undo took a minute";
  const auto undone = GameFiles(dir.path());
  ASSERT_NE(undone, stacked) << full.output;
  ASSERT_NE(undone.count("LINKDATA.undo"), 0u) << "runs 1 and 3 are still recorded";

  // The undo writes only after its checks: one kill in four falls anywhere,
  // the others from about the moment the first kill changes a file.
  int64_t writing = 0;
  for (int64_t step = 1; step <= 20; ++step) {
    PutGameFiles(dir.path(), stacked);
    (void)RunAndKill(dir.path(), undoTwo, std::chrono::microseconds(span.count() * step / 20));
    if (GameFiles(dir.path()) != stacked) break;
    writing = span.count() * step / 20;
  }
  std::mt19937 rng(20270102);
  std::uniform_int_distribution<int64_t> anywhere(0, span.count()), late(writing, span.count());
  auto moment = [&](std::mt19937& r) { return r() % 4 == 0 ? anywhere(r) : late(r); };
  const unsigned kills = KillsWanted();
  unsigned midUndo = 0, untouched = 0, finished = 0, between = 0, restored = 0,
           notAsUndisturbed = 0, notOriginal = 0, temporariesLeft = 0;
  for (unsigned k = 0; k < kills; ++k) {
    PutGameFiles(dir.path(), stacked);
    const Killed r = RunAndKill(dir.path(), undoTwo, std::chrono::microseconds(moment(rng)));
    midUndo += r.diedBySignal;
    const auto atKill = GameFiles(dir.path());
    untouched += atKill == stacked;
    finished += atKill == undone;
    between += atKill != stacked && atKill != undone;

    // The same --undo again completes or rolls back what the kill cut short.
    const auto again = testing_support::RunProgram(undoTwo, dir.path(), "\n");
    restored += again.output.find("Restored") != std::string::npos;
    if (atKill == undone)
      EXPECT_EQ(again.exitCode, 1) << "kill " << k << "\n" << again.output;
    else
      EXPECT_EQ(again.exitCode, 0) << "kill " << k << "\n" << again.output;
    const bool asUndisturbed = GameFiles(dir.path()) == undone;
    EXPECT_TRUE(asUndisturbed) << "kill " << k << "\n" << r.output << again.output;
    notAsUndisturbed += !asUndisturbed;
    for (const auto& e : fs::directory_iterator(dir.path()))
      temporariesLeft += e.path().filename().string().find(".partial-") != std::string::npos;

    const auto all =
        testing_support::RunProgram({one.string(), "--undo", "--all"}, dir.path(), "\n");
    EXPECT_EQ(all.exitCode, 0) << "kill " << k << "\n" << all.output;
    const bool original = reliability::ReadArchiveFiles(dir.path()) == pristine &&
                          !fs::exists(dir.path() / "LINKDATA.undo");
    EXPECT_TRUE(original) << "kill " << k << "\n" << all.output;
    notOriginal += !original;
  }
  std::printf(
      "out-of-order undo: kills: %u (%u mid-undo), undo span %lld us, writes from about "
      "%lld us; at the kill: %u "
      "untouched, %u finished, %u in between; the next --undo: %u said Restored, %u unlike "
      "one undisturbed undo, %u temporary files left; after --undo --all, %u unlike the "
      "original\n",
      kills, midUndo, static_cast<long long>(span.count()), static_cast<long long>(writing),
      untouched, finished, between, restored, notAsUndisturbed, temporariesLeft, notOriginal);
}

}  // namespace
