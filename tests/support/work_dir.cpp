/*
 * Makes a fresh per-test directory under the system temp folder, optionally filled with a
 * recursive copy of the source tree's data folder, and deletes it when the object is destroyed.
 */
#include "tests/support/work_dir.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace test {
namespace fs = std::filesystem;

fs::path DataDir() { return fs::path(CORVAN_SOURCE_DIR) / "data"; }
fs::path BinDir() { return fs::path(CORVAN_BIN_DIR); }

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

WorkDir::WorkDir(bool copyData) {
  static std::atomic<int> counter{0};
  // The process id keeps concurrent test programs apart and the atomic counter keeps directories
  // apart within one process; remove_all clears any leftover from a run with the same id.
  path_ = fs::temp_directory_path() /
          ("corvan-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(path_);
  fs::create_directories(path_);
  if (copyData && fs::exists(DataDir()))
    fs::copy(DataDir(), path_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

WorkDir::~WorkDir() {
  // The error_code overload reports failure into ec instead of throwing, so a failed removal
  // cannot throw out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace test
