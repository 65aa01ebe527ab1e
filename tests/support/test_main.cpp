// The main of every test program: a QApplication on the offscreen platform
// with the dialog auto-responder installed, so nothing ever blocks on a modal
// box.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/ui/application.h"
#include "platform/ui/dialog_service.h"
#include "tests/support/window_test.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Without a runtime folder the program gets one of its own (owner only),
  // removed when it ends.
  std::filesystem::path runtime;
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvan-xdg-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      runtime = pattern;
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  int result = 0;
  {
    ui::Application app(argc, argv);
    ui::SetResponder(&test::Responder());
    result = RUN_ALL_TESTS();
    ui::SetResponder(nullptr);
  }
  if (!runtime.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(runtime, ec);
  }
  return result;
}
