#include "tools/authoring/atomic_file.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace authoring {

namespace fs = std::filesystem;

namespace {

// A name in the target's folder, so that the final rename stays on one
// file system; the clock keeps two writers apart.
fs::path TemporaryBeside(const fs::path& path) {
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  fs::path name = path.filename();
  name += ".partial-" + std::to_string(stamp);
  return path.parent_path() / name;
}

}  // namespace

void WriteFileAtomically(const fs::path& path, const Bytes& data, bool executable) {
  if (path.filename().empty()) throw std::runtime_error("no file name in " + path.string());
  if (fs::is_directory(path)) throw std::runtime_error(path.string() + " is a folder");
  const fs::path temp = TemporaryBeside(path);
  try {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + temp.string());
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + temp.string());
    if (executable) {
      fs::permissions(temp,
                      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add);
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) throw std::runtime_error("cannot replace " + path.string() + ": " + ec.message());
  } catch (...) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  }
}

}  // namespace authoring
