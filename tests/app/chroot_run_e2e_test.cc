// A patch on a player's machine has nothing of the build machine's
// libraries: it runs in a root holding only the game folder, with no
// loader, no C or C++ runtime, no locale or name-service files.
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "payload/patch_format.h"
#include "tests/support/patcher_process.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/installation.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;
using authoring::EntrySpec;
using authoring::Installation;
using authoring::Payload;
using testing_support::ProcessResult;
using testing_support::RunProgram;
using testing_support::TempDir;

// `unshare --root` makes the chroot(2) call in a helper process; without
// the superuser's rights it needs a user namespace of its own as well.
std::vector<std::string> ChrootLauncher(const fs::path& root, const std::string& folder) {
  std::vector<std::string> argv{"unshare"};
  if (geteuid() != 0) argv.push_back("--map-root-user");
  argv.push_back("--root=" + root.string());
  argv.push_back("--wd=" + folder);
  return argv;
}

// Why a program cannot be run in another root here; empty when it can.
std::string ChrootUnavailable() {
  if (!testing_support::PatcherLauncher().empty())
    return "the patcher runs through a launcher, which the new root does not hold";
  std::vector<std::string> probe = ChrootLauncher("/", "/");
  probe.push_back("true");
  const ProcessResult r = RunProgram(probe, fs::current_path());
  if (r.exitCode != 0)
    return "cannot change the root here (unshare: " +
           (r.errors.empty() ? "exit status " + std::to_string(r.exitCode) : r.errors) + ")";
  return {};
}

struct ChrootCase {
  const char* name;
  const char* folder;  // the game folder, the new root's only entry
  bool withArchive;
  bool withPayload;  // false: the bare patcher
  const char* output;
  int exitCode;
  const char* errorsHold;  // a piece standard error must hold, or null
};

void PrintTo(const ChrootCase& c, std::ostream* os) { *os << c.name; }

constexpr char kUtf8Folder[] = "Spiel-\xC3\xBC-\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0";

class ChrootRun : public testing::TestWithParam<ChrootCase> {};

TEST_P(ChrootRun, PatchNeedsNothingButTheGameFolder) {
  if (!PATCHER_STATIC) GTEST_SKIP() << "the patcher is linked dynamically in this build";
  if (const std::string why = ChrootUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const ChrootCase& c = GetParam();
  TempDir root;
  const fs::path game = root.path() / c.folder;
  fs::create_directories(game);
  Installation inst = Installation::WithCounts(authoring::kReferenceCounts);
  // An expansion too: the decoder is linked into the executable.
  inst.parts[1][7] = EntrySpec::Compressed(authoring::PatternBytes(0x9000, 5), 0x4000);
  if (c.withArchive) inst.Write(game);
  const Bytes plain = authoring::PatternBytes(16, 424242);
  const Bytes expanded = authoring::PatternBytes(0x9000, 6);
  Payload payload;
  payload.records.push_back({0, 12, PATCH_TYPE_DATA, plain});
  payload.records.push_back({1, 7, PATCH_TYPE_DATA, expanded});
  if (c.withPayload) {
    testing_support::MakePatch(game, payload);
  } else {
    fs::copy_file(testing_support::PatcherUnderTest(), game / "patch");
  }
  ASSERT_EQ(std::vector<fs::path>(fs::directory_iterator(root.path()), {}),
            std::vector<fs::path>{game});

  std::vector<std::string> argv = ChrootLauncher(root.path(), "/" + std::string(c.folder));
  argv.push_back("/" + std::string(c.folder) + "/patch");
  const ProcessResult r = RunProgram(argv, root.path(), "\n");
  EXPECT_EQ(r.output, std::string(c.output)) << r.errors;
  EXPECT_EQ(r.exitCode, c.exitCode) << r.errors;
  if (c.errorsHold != nullptr) {
    EXPECT_NE(r.errors.find(c.errorsHold), std::string::npos) << r.errors;
  }
  if (!c.withArchive || !c.withPayload) return;
  const Bytes part0 = authoring::ReadFile(authoring::PartPath(game, 0));
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), part0.begin() + 12 * 16));
  const Bytes part1 = authoring::ReadFile(authoring::PartPath(game, 1));
  ASSERT_GE(part1.size(), expanded.size());
  EXPECT_TRUE(std::equal(expanded.begin(), expanded.end(),
                         part1.end() - static_cast<ptrdiff_t>(expanded.size())));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChrootRun,
    testing::Values(
        ChrootCase{"AppliesInUtf8Folder", kUtf8Folder, true, true,
                   "Processing patch LINKDATA0-12: Done\nProcessing patch LINKDATA1-7: Done\n"
                   "Success!\nPress Any Key...",
                   0, nullptr},
        // The system's messages come from the executable itself.
        ChrootCase{"MissingArchive", "game", false, true,
                   "Can't open LINKDATA0.BIN\nPress Any Key...", 3,
                   "LINKDATA0.BIN: No such file or directory; run the patch in the game's"},
        // Its own path, found without /proc, named in UTF-8 as with the
        // system's libraries: no locale is loaded to convert it.
        ChrootCase{"BarePatcherInUtf8Folder", kUtf8Folder, true, false,
                   "Can't find patch data\nPress Any Key...", 3,
                   "/Spiel-\xC3\xBC-\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0/patch: it ends without "
                   "patch data"}),
    [](const testing::TestParamInfo<ChrootCase>& info) { return std::string(info.param.name); });

}  // namespace
