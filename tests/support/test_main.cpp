// The main of every test program: a QApplication on the offscreen platform
// with the dialog auto-responder installed, so nothing ever blocks on a modal
// box.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/ui/application.h"
#include "platform/ui/dialog_service.h"
#include "tests/support/window_test.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    const auto dir = std::filesystem::temp_directory_path() / ("corvan-xdg-" + std::to_string(getuid()));
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  ui::Application app(argc, argv);
  ui::SetResponder(&test::Responder());
  const int result = RUN_ALL_TESTS();
  ui::SetResponder(nullptr);
  return result;
}
