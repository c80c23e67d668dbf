/*
 * Creates the folder with mkdtemp and deletes it in the destructor.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace testing_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "patcher-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X's in place.
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // With `ec`, a failed removal is not thrown.
  fs::remove_all(path_, ec);
}

}  // namespace testing_support
