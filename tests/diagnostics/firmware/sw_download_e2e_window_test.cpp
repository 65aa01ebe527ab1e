// The download window with the real flash library against two simulated boot
// loaders on a private bus: two packages into two nodes, failures at connect,
// and the library gone from the process after every close.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTableWidget>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/firmware/sw_download_form.h"
#include "sim/simulator.h"
#include "tests/burnex/burnex_files.h"
#include "tests/burnex/burnex_host.h"
#include "tests/diagnostics/firmware/boot_packages.h"
#include "tests/support/boot_profiles.h"
#include "tests/support/private_bus.h"
#include "tests/support/window_test.h"

namespace {

// Uses the same two boot nodes as the machine test, driven through the TFSWDownload window. File
// choices come from the test responder. The replaced hooks count connection stops instead of
// stopping anything and answer node prompts with the fixture's node.
class SwDownloadWindowEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(swdownload_test::StartTwoBootNodes(simulator, bus.Name(), dir));
    // Short names in the grid: the packages are named from their folder.
    previousDir = std::filesystem::current_path();
    // The working directory is process-wide; previousDir restores it in TearDown.
    std::filesystem::current_path(dir.Path());
    DownloadSources& s = DownloadHooks();
    s.StopConnection = [this] { ++stops; };
    s.AdapterKind = [] { return std::uint8_t{4}; };  // Kvaser stand-in
    s.AdapterArgs = [] {
      AdapterOpenArgs args;
      args.bitRate = 4;
      return args;
    };
    s.DownloadPassword = [this] { return password; };
    // Every node prompt returns the fixture's node, whatever label, maximum or current value it
    // was given.
    s.InsertValue = [this](const std::string&, int, int) { return node; };
    // The window is built only after all hooks are in place.
    window = std::make_unique<TFSWDownload>();
  }
  void TearDown() override {
    // The window is destroyed first, while the hooks it may call still exist. Then the hooks go
    // back to defaults and queued file answers are dropped, so the next test starts with none.
    window.reset();
    DownloadHooks() = DownloadSources{};
    test::Responder().Clear();
    std::filesystem::current_path(previousDir);
    simulator.Stop();
  }

  // Queues the files for the open dialog and runs it as the main window's command would. Then it
  // starts and shows the window and waits for state 1, the confirmation.
  void Open(std::vector<std::filesystem::path> files) {
    test::Responder().QueueFiles(std::move(files));
    ASSERT_TRUE(window->OpenDialog.Execute());
    window->Begin();
    window->show();
    ASSERT_TRUE(test::WaitFor([&] { return window->Machine()->DownloadState == 1; }));
  }
  // The run has ended when the close button appears; a full download is given up to a minute.
  bool WaitEnded() {
    return test::WaitFor([&] { return window->Bclose->isVisible(); }, std::chrono::minutes(1));
  }
  std::string Status(int row) const {
    // Rows are 1-based here and column 2 holds the status text. A missing item reads as an empty
    // string.
    const QTableWidgetItem* item = window->GridFile->item(row - 1, 2);
    return item ? item->text().toStdString() : std::string();
  }

  test::PrivateBus bus{"swdl-window"};
  burnex_test::ScratchDir dir;
  const test::ScopedBootProfiles bootProfiles;
  sim::Simulator simulator;
  std::filesystem::path previousDir;
  std::optional<std::string> password;
  std::optional<int> node;
  int stops = 0;
  std::unique_ptr<TFSWDownload> window;
};

// A successful run shows DONE! in both status cells and Close on the button, with statuses 5 and 5
// in the machine. Clicking Close leaves the library unmapped.
TEST_F(SwDownloadWindowEndToEnd, TwoPackagesIntoTwoNodes) {
  Open({"a.q47", "b.q47"});
  EXPECT_EQ(window->GridFile->item(0, 1)->text(), "5");
  EXPECT_EQ(window->GridFile->item(1, 1)->text(), "6");
  test::Click(window.get(), "Bok");
  ASSERT_TRUE(WaitEnded());
  EXPECT_EQ(Status(1), "DONE!");
  EXPECT_EQ(Status(2), "DONE!") << test::Text(window.get(), "Lerror_code");
  EXPECT_EQ(test::Text(window.get(), "Bclose"), "Close");
  // The program's connection is stopped once for the whole run, not once per package.
  EXPECT_EQ(stops, 1);
  std::vector<int> statuses;
  for (const auto& row : window->Machine()->View().rows) statuses.push_back(row.status);
  EXPECT_EQ(statuses, (std::vector<int>{5, 5}));
  test::CheckLayout(window.get(), "sw_download_e2e_done");
  test::Click(window.get(), "Bclose");
  EXPECT_FALSE(burnex_test::BurnexLibrary::Mapped());
}

// Each case opens twice to show that a download reopened after a failure fails the same way. The
// library must be mapped while the window is open and unmapped after each Abort.
TEST_F(SwDownloadWindowEndToEnd, FailuresAtConnectAndTheLibraryGoneAfterEachClose) {
  struct Case {
    const char* name;
    std::optional<std::string> password;
    std::optional<int> node;  // as edited in the grid
    int code;
    const char* text;
  } cases[] = {{"wrong password", "nope", std::nullopt, 57, "PASSWORD_ERROR"},
               {"no such node", std::nullopt, 9, 58, "TIME_OUT"}};
  for (const auto& c : cases) {
    password = c.password;
    node = c.node;
    // Twice each: a download opened again after a failure fails the same way.
    for (int opening = 0; opening < 2; ++opening) {
      SCOPED_TRACE(std::string(c.name) + ", opening " + std::to_string(opening));
      Open({"a.q47"});
      EXPECT_TRUE(burnex_test::BurnexLibrary::Mapped());
      // Column 1, row 1 is the first package's node cell. Clicking it calls the InsertValue hook,
      // which answers with this case's node.
      window->GridFileSelectCell(1, 1);
      window->GridFileClick();
      test::Click(window.get(), "Bok");
      ASSERT_TRUE(WaitEnded());
      EXPECT_EQ(window->Machine()->LastResult(), c.code);
      EXPECT_EQ(Status(1), "FAIL!");
      EXPECT_EQ(test::Text(window.get(), "Lerror_code"), c.text);
      // A failed run offers Abort instead of Close; clicking it hides the window.
      EXPECT_EQ(test::Text(window.get(), "Bclose"), "Abort");
      test::Click(window.get(), "Bclose");
      EXPECT_FALSE(window->isVisible());
      EXPECT_FALSE(burnex_test::BurnexLibrary::Mapped());
    }
  }
}

}  // namespace
