// The download machine with the real flash library, loaded from the program's
// folder, against two simulated boot loaders on a private bus: two packages
// into two nodes, failures at connect, and the library gone after each close.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/firmware/sw_download.h"
#include "sim/simulator.h"
#include "tests/burnex/burnex_files.h"
#include "tests/burnex/burnex_host.h"
#include "tests/diagnostics/firmware/boot_packages.h"
#include "tests/support/boot_profiles.h"
#include "tests/support/private_bus.h"

namespace {

// Starts two simulated boot nodes on a private bus, with package files in a scratch directory.
// Then drives a download machine loaded with the real flash library.
class SwDownloadEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT_NO_FATAL_FAILURE makes a failed node start abort the test before any body runs.
    ASSERT_NO_FATAL_FAILURE(swdownload_test::StartTwoBootNodes(simulator, bus.Name(), dir));
  }
  void TearDown() override {
    // Close runs only if Make was called, so a test that failed early still tears down. The
    // machine is closed before the simulated nodes stop.
    if (machine) machine->Close();
    simulator.Stop();
  }

  // Each call builds a new machine in the optional, replacing any earlier one. The password hook
  // reads the fixture's field when the machine asks, so a value set before the call is the one
  // used.
  swdownload::DownloadMachine& Make() {
    swdownload::DownloadHooks hooks;
    hooks.adapterKind = [] { return std::uint8_t{4}; };  // Kvaser stand-in
    hooks.adapterArgs = [] {
      AdapterOpenArgs args;
      args.bitRate = 4;
      return args;
    };
    hooks.profilePassword = [this] { return password; };
    machine.emplace(swdownload::MakeBurnexLibrary(), hooks);
    return *machine;
  }
  // Ticks as the 40 ms timer does until the machine ends (two minutes at most).
  void RunToEnd() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The loop ends when the machine turns its timer off or two minutes pass. Callers check
    // statuses afterwards, so a timeout shows up as wrong statuses.
    while (machine->View().timerEnabled && std::chrono::steady_clock::now() < deadline) {
      machine->Tick();
      // Only state 5 waits the 40 ms between ticks; every other state ticks again at once.
      std::this_thread::sleep_for(std::chrono::milliseconds(machine->DownloadState == 5 ? 40 : 0));
    }
  }
  std::vector<int> Statuses() const {
    std::vector<int> s;
    for (const auto& row : machine->View().rows) s.push_back(row.status);
    return s;
  }

  // Members are destroyed in reverse order, so the simulator goes before the boot profiles,
  // scratch directory and bus.
  test::PrivateBus bus{"swdl-e2e"};
  burnex_test::ScratchDir dir;
  const test::ScopedBootProfiles bootProfiles;
  sim::Simulator simulator;
  std::optional<std::string> password;
  std::optional<swdownload::DownloadMachine> machine;
};

// Both packages are listed with nodes 5 and 6 read from the files, written in one run, and each
// row ends at status 5. After Close the library is no longer mapped.
TEST_F(SwDownloadEndToEnd, TwoPackagesIntoTwoNodes) {
  auto& m = Make();
  m.Open({(dir / "a.q47").string(), (dir / "b.q47").string()});
  // One tick reads both packages and reaches state 1, the confirmation; errorText is printed if it
  // does not.
  m.Tick();
  ASSERT_EQ(m.DownloadState, 1) << m.View().errorText;
  EXPECT_EQ(m.View().rows[0].node, "5");
  EXPECT_EQ(m.View().rows[1].node, "6");
  m.Press(swdownload::PanelButton::Ok);
  RunToEnd();
  EXPECT_EQ(Statuses(), (std::vector<int>{5, 5})) << m.View().errorText;
  EXPECT_EQ(m.View().closeButton, swdownload::CloseButton::Close);
  m.Close();
  EXPECT_FALSE(burnex_test::BurnexLibrary::Mapped());
}

// Each case runs twice on the same machine: a reopened download must fail with the same code. The
// library must be unmapped after every Close. Code 57 follows a wrong password and 58 a node (9)
// where neither simulated loader sits.
TEST_F(SwDownloadEndToEnd, FailuresAtConnect) {
  struct Case {
    const char* name;
    std::optional<std::string> password;
    std::string node;  // as edited in the grid
    int code;
  } cases[] = {{"wrong password", "nope", "5", 57}, {"no such node", std::nullopt, "9", 58}};
  for (const auto& c : cases) {
    // Set before Make so the password hook returns this case's value.
    password = c.password;
    auto& m = Make();
    for (int opening = 0; opening < 2; ++opening) {
      m.Open({(dir / "a.q47").string()});
      m.Tick();
      ASSERT_EQ(m.DownloadState, 1) << c.name;
      // Editing the row in the view stands for typing the node into the grid before OK.
      m.View().rows[0].node = c.node;
      m.Press(swdownload::PanelButton::Ok);
      RunToEnd();
      EXPECT_EQ(m.LastResult(), c.code) << c.name;
      EXPECT_EQ(Statuses(), std::vector<int>{6}) << c.name;
      m.Close();
      EXPECT_FALSE(burnex_test::BurnexLibrary::Mapped()) << c.name;
    }
  }
}

}  // namespace
