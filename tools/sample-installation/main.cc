// sample-installation: writes a generated game folder to try the patcher
// and the authoring tools on, without a real installation at hand.
#include <filesystem>
#include <iostream>

#include "tools/common/arguments.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"
#include "tools/common/tool_main.h"
#include "tools/sample-installation/sample_layout.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kHelp =
    R"(Usage: sample-installation DIR

Writes a generated installation into DIR, which must be new or empty:
LINKDATA0.BIN to LINKDATA3.BIN and LINKDATA.idx with the 40714 entries of
the reference layout. Most entries are small and uncompressed; these are
special:
  part 1, index 50, 150, 250, ...     compressed, 24576 bytes decoded
  part 3, index 125, 375, 625, ...    compressed, 24576 bytes decoded
  part 2, index 20, 60, 100, ...      motion entries, uncompressed
  part 2, index 30, 70, 110, ...      motion entries, compressed

Options:
  -h, --help   show this text
  --version    show the version of the tool and of the formats it handles
)";

int Generate(const std::vector<std::string>& args) {
  const ParsedArguments parsed =
      ParseArguments(args, {{"--help", false}, {"-h", false}, {"--version", false}});
  if (parsed.Has("--help") || parsed.Has("-h")) {
    std::cout << kHelp;
    return kExitOk;
  }
  ExpectPositional(parsed, 1, "DIR");
  const fs::path dir = PathFromUtf8(parsed.positional[0]);
  // Never mixes sample files into a folder that holds anything, least of
  // all a real installation.
  if (fs::exists(dir) && (!fs::is_directory(dir) || !fs::is_empty(dir)))
    throw ToolError(PathToUtf8(dir) + " exists and is not an empty folder");
  fs::create_directories(dir);
  MakeSampleInstallation().Write(dir);
  std::cout << "Wrote a sample installation of 40714 entries to " << PathToUtf8(dir) << "\n";
  return kExitOk;
}

}  // namespace

int wmain(int argc, wchar_t* argv[], wchar_t* /*envp*/[]) {
  return RunTool("sample-installation", argc, argv, Generate);
}
