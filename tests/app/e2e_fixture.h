// Running the built patcher on an installation in a folder of its own,
// and describing what the archive should hold afterwards.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/index_file.h"
#include "tests/support/archive_snapshot.h"
#include "tests/support/patcher_process.h"
#include "tests/support/temp_dir.h"

namespace e2e {

namespace fs = std::filesystem;
using authoring::Bytes;

inline constexpr char kPrompt[] = "Press Any Key...";
inline constexpr char kSuccess[] = "Success!\n";

// Exit statuses: every record applied, or a failure the run reported itself.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitRefused = 3;

// The final line of a run whose records did not all apply.
inline std::string FailedLine(unsigned failed, unsigned processed) {
  return "Failed: " + std::to_string(failed) + " of " + std::to_string(processed) +
         " patches were not applied\n";
}
// The status that belongs to a run's output (before the prompt): only a
// run that ends in "Success!" exits 0.
inline int ExitStatusOf(const std::string& output) {
  const std::string success = kSuccess;
  const bool succeeded =
      output.size() >= success.size() &&
      output.compare(output.size() - success.size(), success.size(), success) == 0;
  return succeeded ? kExitSuccess : kExitRefused;
}

class PatcherRun : public testing::Test {
 protected:
  void Install(const authoring::Installation& inst) {
    inst.Write(dir_.path());
    layout_ = inst;
  }

  // Runs the patcher carrying `payload` with one line of input.
  testing_support::ProcessResult Run(const authoring::Payload& payload) {
    return RunExe(testing_support::MakePatch(exeDir_.path(), payload));
  }
  // Runs the patcher with `tail` appended as its payload, built for the image length.
  testing_support::ProcessResult RunWithTail(const Bytes& tail) {
    const fs::path exe = exeDir_.path() / ("patch" + Patcher().extension().string());
    authoring::WriteExecutableWithTail(Patcher(), tail, exe);
    return RunExe(exe);
  }
  // Every run is first made with --check, which must print the very lines
  // the run then prints and give its exit status, with nothing written.
  testing_support::ProcessResult RunExe(const fs::path& exe) {
    if (!checkFirst_) return testing_support::RunPatchIn(dir_.path(), exe, "\n");
    const testing_support::ArchiveSnapshot before = Snapshot();
    const std::optional<Bytes> journal = UndoJournal();
    std::vector<std::string> argv = testing_support::PatcherLauncher();
    argv.insert(argv.end(), {fs::absolute(exe).string(), "--check"});
    const auto check = testing_support::RunProgram(argv, dir_.path());
    EXPECT_EQ(Snapshot(), before) << "--check wrote to the archive";
    EXPECT_EQ(UndoJournal(), journal) << "--check wrote to the undo journal";
    auto run = testing_support::RunPatchIn(dir_.path(), exe, "\n");
    EXPECT_EQ(CheckedLines(check.output), run.output.substr(0, run.output.rfind(kPrompt)))
        << check.output;
    EXPECT_EQ(check.exitCode, run.exitCode) << check.output;
    return run;
  }

  // The folder's undo journal, when it has one.
  std::optional<Bytes> UndoJournal() const {
    const fs::path path = dir_.path() / "LINKDATA.undo";
    if (!fs::exists(path)) return std::nullopt;
    return authoring::ReadFile(path);
  }

  // The run's lines as --check shows them.
  static std::string CheckedLines(const std::string& output) {
    const std::string lead = "The patcher would print, writing nothing:\n";
    const size_t from = output.find(lead);
    const size_t to = output.find("What that means:\n");
    if (from == std::string::npos || to == std::string::npos) return "(no lines: " + output + ")";
    return output.substr(from + lead.size(), to - from - lead.size());
  }

  static fs::path Patcher() { return testing_support::PatcherUnderTest(); }
  static uint32_t ImageLength() { return static_cast<uint32_t>(fs::file_size(Patcher())); }

  testing_support::ArchiveSnapshot Snapshot() const {
    return testing_support::ArchiveSnapshot::Take(dir_.path());
  }

  // Position of a part's first record in the index file.
  uint32_t FirstRecord(unsigned part) const {
    uint32_t first = static_cast<uint32_t>(layout_.leadingRecords.size());
    for (unsigned p = 0; p < part; ++p) first += static_cast<uint32_t>(layout_.parts[p].size());
    return first;
  }
  IndexEntry Record(const testing_support::ArchiveSnapshot& s, unsigned part, uint32_t i) const {
    const uint8_t* r = &s.files[4][(FirstRecord(part) + size_t{i}) * 32];
    using testing_support::GetLe64;
    return {GetLe64(r), GetLe64(r + 8), GetLe64(r + 16), GetLe64(r + 24)};
  }

  // What an expansion of entry i of `part`, decoding to `decoded`, does to
  // the archive; returns the copy's offset.
  uint64_t Expand(testing_support::ArchiveSnapshot& s, unsigned part, uint32_t i,
                  const Bytes& decoded) const {
    Bytes& file = s.files[part];
    file.resize((file.size() + 255) / 256 * 256, 0);
    const uint64_t at = file.size();
    file.insert(file.end(), decoded.begin(), decoded.end());
    file.resize((file.size() + 255) / 256 * 256, 0);
    const Bytes record = testing_support::EncodeIndex({{at, decoded.size(), decoded.size(), 0}});
    std::copy(record.begin(), record.end(), s.files[4].begin() + (FirstRecord(part) + i) * 32);
    return at;
  }
  static void PadPart(testing_support::ArchiveSnapshot& s, unsigned part) {
    s.files[part].resize((s.files[part].size() + 255) / 256 * 256, 0);
  }
  static void Overwrite(testing_support::ArchiveSnapshot& s, unsigned part, uint64_t at,
                        const Bytes& data) {
    ASSERT_LE(at + data.size(), s.files[part].size());
    std::copy(data.begin(), data.end(), s.files[part].begin() + static_cast<ptrdiff_t>(at));
  }

  // Compares archives file by file, naming the first byte that differs.
  static void ExpectArchive(const testing_support::ArchiveSnapshot& actual,
                            const testing_support::ArchiveSnapshot& expected) {
    static const char* const kNames[] = {"LINKDATA0.BIN", "LINKDATA1.BIN", "LINKDATA2.BIN",
                                         "LINKDATA3.BIN", "LINKDATA.idx"};
    for (size_t f = 0; f < 5; ++f) {
      const Bytes& a = actual.files[f];
      const Bytes& e = expected.files[f];
      EXPECT_EQ(a.size(), e.size()) << kNames[f] << " length";
      const auto diff =
          std::mismatch(a.begin(), a.begin() + std::min(a.size(), e.size()), e.begin());
      if (diff.first != a.begin() + std::min(a.size(), e.size()))
        ADD_FAILURE() << kNames[f] << " differs first at byte " << (diff.first - a.begin());
    }
  }

  testing_support::TempDir dir_;     // the game's data folder
  testing_support::TempDir exeDir_;  // where patch executables are written
  authoring::Installation layout_;
  // Off where a real run meets what a dry run cannot (a full disk).
  bool checkFirst_ = true;
};

}  // namespace e2e
