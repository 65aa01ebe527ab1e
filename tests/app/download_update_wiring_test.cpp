// The main window's download and update commands reach the real windows
// through the hooks the wiring installs, and lose them when it is taken out.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/windows/main_commands.h"
#include "diagnostics/firmware/check_updates_form.h"
#include "diagnostics/firmware/sw_download_form.h"
#include "diagnostics/firmware/update_check.h"
#include "tests/diagnostics/firmware/fake_flash.h"
#include "tests/support/window_test.h"
#include "wiring/install_download_update.h"

namespace {

class DownloadUpdateWiring : public ::testing::Test {
 protected:
  DownloadUpdateWiring() {
    DownloadHooks().MakeLibrary = [this] { return std::make_unique<swdownload_test::FakeLibrary>(fake); };
    DownloadHooks().StopConnection = [] {};
    // A server that refuses the log-in.
    UpdateHooks().MakeClient = [] { return std::make_unique<update::FailingFtpClient>(); };
    FSWDownload = download.get();
    FCheckUpdates = updates.get();
    InstallDownloadAndUpdate();
  }
  ~DownloadUpdateWiring() override {
    UninstallDownloadAndUpdate();
    FSWDownload = nullptr;
    FCheckUpdates = nullptr;
    download.reset();
    updates.reset();
    DownloadHooks() = DownloadSources{};
    UpdateHooks() = UpdateSources{};
    test::Responder().Clear();
  }

  swdownload_test::FakeFlash fake;
  std::unique_ptr<TFSWDownload> download = std::make_unique<TFSWDownload>();
  std::unique_ptr<TFCheckUpdates> updates = std::make_unique<TFCheckUpdates>();
};

TEST_F(DownloadUpdateWiring, CommandsReachTheWindowsUntilTakenOut) {
  commands::Hooks& hooks = commands::CommandHooks();
  ASSERT_TRUE(hooks.FirmwareOpenDialog && hooks.FirmwareBegin && hooks.CheckUpdate);
  ASSERT_TRUE(DownloadHooks().InsertValue && UpdateHooks().CloseProgram);

  // The download command: nothing chosen ends it; a choice starts the window.
  EXPECT_FALSE(hooks.FirmwareOpenDialog());
  test::Responder().QueueFiles({"pkg/a.q47"});
  ASSERT_TRUE(hooks.FirmwareOpenDialog());
  hooks.FirmwareBegin();
  download->show();
  ASSERT_TRUE(test::WaitFor([&] { return download->PanelConfirm->isVisible(); }));
  EXPECT_TRUE(fake.loaded);
  test::CheckLayout(download.get(), "wiring_sw_download");
  download->close();
  EXPECT_FALSE(fake.loaded);

  // The update command shows its window and runs the check.
  hooks.CheckUpdate();
  EXPECT_TRUE(updates->isVisible());
  EXPECT_EQ(test::Text(updates.get(), "LAction"), "Checking for Update");
  test::CheckLayout(updates.get(), "wiring_check_updates");
  ASSERT_TRUE(test::WaitFor([&] { return !updates->Timer1->isActive(); }));
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"Fail Connection."});
  EXPECT_FALSE(updates->isVisible());

  UninstallDownloadAndUpdate();
  EXPECT_FALSE(hooks.FirmwareOpenDialog || hooks.FirmwareBegin || hooks.CheckUpdate);
  EXPECT_FALSE(DownloadHooks().InsertValue || UpdateHooks().CloseProgram);
}

}  // namespace
