// A whole patch run, in-process, with any payload on a small generated
// installation: the program never fails without an I/O fault, and the
// archive afterwards still loads, with every compressed original intact.
#include <filesystem>

#include "fuzz/fuzz_support.h"
#include "testing/archive_consistency.h"
#include "testing/fault_injection.h"
#include "testing/in_process_run.h"
#include "testing/scenario.h"

namespace {

struct World {
  std::filesystem::path dir;
  reliability::ArchiveFiles pristine;
};

World& TheWorld() {
  static World w = [] {
    World world;
    world.dir = fuzz::ScratchDir() / "install";
    std::filesystem::create_directories(world.dir);
    reliability::Scenario::Small().installation.Write(world.dir);
    world.pristine = reliability::ReadArchiveFiles(world.dir);
    return world;
  }();
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = TheWorld();
  const auto patch = w.dir / "patch.exe";
  fuzz::WriteBytes(patch, data, size);
  const auto result = reliability::RunInProcess(w.dir, patch);
  // No I/O fault: the run ends in "Success!" (0) or a failure it reports (3).
  const bool succeeded = result.output.find("Success!\n") != std::string::npos;
  FUZZ_CHECK(result.exitCode == (succeeded ? 0 : 3));
  FUZZ_CHECK(result.output.size() >= 16 &&
             result.output.compare(result.output.size() - 16, 16, "Press Any Key...") == 0);

  // Each run starts without undo records, as the archive starts pristine.
  std::filesystem::remove(w.dir / "LINKDATA.undo");

  // Only a written record or an expansion changes the archive.
  bool changed = result.output.find("Done") != std::string::npos;
  for (unsigned p = 0; p < 4 && !changed; ++p)
    changed = std::filesystem::file_size(authoring::PartPath(w.dir, p)) != w.pristine[p].size();
  if (!changed) return 0;
  const auto after = reliability::ReadArchiveFiles(w.dir);
  const auto report = reliability::CheckStructure(w.pristine, after);
  if (!report.ok()) std::fprintf(stderr, "%s\n", report.Describe().c_str());
  FUZZ_CHECK(report.ok());
  reliability::WriteArchiveFiles(w.dir, w.pristine);
  return 0;
}
