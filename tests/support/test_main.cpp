// The main of every test program: a QApplication on the offscreen platform
// with the dialog auto-responder installed, so nothing ever blocks on a modal
// box. The tests run in an empty current directory of their own: whatever a
// test leaves there fails it, and nothing reaches the directory the program
// was started from.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/ui/application.h"
#include "platform/ui/dialog_service.h"
#include "tests/support/window_test.h"

namespace {
namespace fs = std::filesystem;

// Names what a test left in the current directory, then clears it so that the
// next test is judged alone.
std::string TakeLeftovers() {
  std::string left;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::current_path(ec), ec)) {
    left += " " + entry.path().filename().string();
    fs::remove_all(entry.path(), ec);
  }
  return left;
}

class CurrentDirectoryStaysEmpty : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& /*test*/) override {
    const std::string left = TakeLeftovers();
    if (!left.empty()) ADD_FAILURE() << "left in the current directory:" << left;
  }
};

fs::path MakeTempDir(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  return mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Without a runtime folder the program gets one of its own (owner only),
  // removed when it ends.
  std::filesystem::path runtime;
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    runtime = MakeTempDir("corvan-xdg-");
    if (!runtime.empty()) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  // Output files named relative to the start are still placed there: the
  // test library keeps the directory it was initialised in.
  ::testing::InitGoogleTest(&argc, argv);
  const fs::path started = fs::current_path();
  const fs::path own = MakeTempDir("corvan-cwd-");
  if (own.empty() || chdir(own.c_str()) != 0) return 1;
  // Appended: its test-end check runs before the result printer's.
  testing::UnitTest::GetInstance()->listeners().Append(new CurrentDirectoryStaysEmpty);

  int result = 0;
  {
    ui::Application app(argc, argv);
    ui::SetResponder(&test::Responder());
    result = RUN_ALL_TESTS();
    ui::SetResponder(nullptr);
  }
  // Late work of the last test (events run as the application goes).
  if (const std::string left = TakeLeftovers(); !left.empty()) {
    std::fprintf(stderr, "left in the current directory after the tests:%s\n", left.c_str());
    result = 1;
  }
  std::error_code ec;
  fs::current_path(started, ec);
  fs::remove_all(own, ec);
  if (!runtime.empty()) fs::remove_all(runtime, ec);
  return result;
}
