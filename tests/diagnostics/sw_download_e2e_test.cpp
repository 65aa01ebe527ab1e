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

#include "diagnostics/sw_download.h"
#include "sim/simulator.h"
#include "tests/burnex/burnex_files.h"
#include "tests/burnex/burnex_host.h"
#include "tests/support/boot_profiles.h"
#include "tests/support/private_bus.h"

namespace {

using burnex_test::At;
using burnex_test::Record;

// The same bytes appear in each package's CLEAR and WRITE sections and in the simulated boot
// loader's routine images, so the two sides agree on the routines.
const std::vector<std::uint8_t> kClearCode = {0xC1, 0xEA, 0x12, 0x34, 0x00, 0x01};
const std::vector<std::uint8_t> kWriteCode = {0x3A, 0x77, 0x90, 0x15, 0x5E, 0x02, 0x61};

// The leading record sets the upper address to 0x0001, so the low offsets 0xC000 and 0xD000 place
// the routines at 0x1C000 and 0x1D000, the CLEAR_ADDRESS and WRITE_ADDRESS of the package.
std::string Routine(std::uint16_t low, const std::vector<std::uint8_t>& code) {
  return Record(4, 0, {0x00, 0x01}) + Record(0, low, code) + burnex_test::EndRecord();
}

// A package of the SDO dialect for `node` (two hexadecimal digits).
std::string Package(const std::string& node, const std::string& firmware) {
  // Each value mirrors BootNode: for node "05" the REQUEST_ID reads 0605, that is 0x600 + 5, and
  // the RESPONSE_ID 0585 is 0x580 + 5; the range, page size, page buffer, page parameters, flash
  // size and signature bytes match the boot loader config too.
  const std::string lines[] = {
      At("PROTOCOL=", 9, "0002"),          At("FLASH_SIZE_IN_KBYTE=", 20, "0100"),
      At("PRE_MESSAGE", 17, "0000") + " : 00 - 00 - 00 - 00 - 00 - 00 - 00 - 00",
      At("REQUEST_ID=", 13, "06" + node), At("RESPONSE_ID=", 14, "05" + node),
      At("NODE=", 7, node),                At("EXTRA=", 9, "00"),
      At("SIGNATURE", 15, "4B - 56 - 31 - 32 - 33 - 00"),
      At("OFFSET=", 12, "00000000"),       At("RANGE", 11, "00008000_TO0000FFFF"),
      At("page=", 7, "0100"),              At("CLEAR_ADDRESS=", 15, "0001C000"),
      At("WRITE_ADDRESS=", 15, "0001D000"), At("SPROT_PRESENT=", 16, "00000000"),
      At("PROT_PRESENT=", 14, "00000000"), At("PAGE_BUFFER=", 14, "0001E000"),
      At("PAGE_PARAM=", 14, "0001F000"),   At("FILL=", 12, "FF")};
  std::string text = "[CONFIG]\r\nV0102 \r\n[CAN]\r\n";
  for (const auto& line : lines) text += line + "\r\n";
  return text + "[CLEAR]\r\n" + Routine(0xC000, kClearCode) + "[WRITE]\r\n" + Routine(0xD000, kWriteCode) +
         "[LEVEL1]\r\n" + firmware + burnex_test::EndRecord();
}

// Nodes 5 and 6 line up with the two packages' NODE values, so each package reaches a different
// simulated boot loader.
sim::ControllerConfig BootNode(std::uint8_t node) {
  sim::ControllerConfig c;
  c.node = node;
  c.addressing = sim::Addressing::CanOpen;
  sim::BootLoaderConfig b;
  b.level = 2;
  b.node = node;
  b.commandRequestId = static_cast<std::uint16_t>(0x600 + node);
  b.commandReplyId = static_cast<std::uint16_t>(0x580 + node);
  b.signature = {0x4B, 0x56, 0x31, 0x32, 0x33, 0x00};
  b.ranges = {{0x8000, 0xFFFF}};
  b.pageSize = 0x100;
  b.pageBufferAddress = 0x1E000;
  b.pageParameterAddress = 0x1F000;
  b.flashSizeKB = 0x100;
  b.swapPageAddress = true;
  b.routines = {{sim::BootRoutineImage::Clear, 0x1C000, kClearCode},
                {sim::BootRoutineImage::Write, 0x1D000, kWriteCode}};
  c.bootLoader = b;
  return c;
}

class SwDownloadEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    simulator.SetProfileData(test::WithBootPassword({}));
    std::string error;
    ASSERT_GE(simulator.AddController(BootNode(5), &error), 0) << error;
    ASSERT_GE(simulator.AddController(BootNode(6), &error), 0) << error;
    ASSERT_TRUE(simulator.Start(bus.Name(), &error)) << error;
    // 32 bytes at 0x8000, inside the single 0x8000 to 0xFFFF range that both packages declare.
    const std::string firmware = Record(0, 0x8000, burnex_test::Pattern(32, 3));
    burnex_test::WriteFile(dir / "a.q47", Package("05", firmware));
    burnex_test::WriteFile(dir / "b.q47", Package("06", firmware));
  }
  void TearDown() override {
    // Closes the machine first, so the library is released before the simulated controllers stop.
    if (machine) machine->Close();
    simulator.Stop();
  }

  swdownload::DownloadMachine& Make() {
    swdownload::DownloadHooks hooks;
    hooks.adapterKind = [] { return std::uint8_t{4}; };  // Kvaser stand-in
    hooks.adapterArgs = [] {
      AdapterOpenArgs args;
      args.bitRate = 4;
      return args;
    };
    // Reads the member whenever called, so a case may set the password after the machine is built.
    hooks.profilePassword = [this] { return password; };
    // emplace destroys any earlier machine, which lets one test build a fresh machine per case.
    machine.emplace(swdownload::MakeBurnexLibrary(), hooks);
    return *machine;
  }
  // Ticks as the 40 ms timer does until the machine ends (two minutes at most).
  void RunToEnd() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Stops once the machine switches its timer off, or at the deadline, so a hung download fails
    // the test instead of blocking it.
    while (machine->View().timerEnabled && std::chrono::steady_clock::now() < deadline) {
      machine->Tick();
      // Only state 5 waits the timer's 40 ms between ticks; every other state is ticked back to
      // back.
      std::this_thread::sleep_for(std::chrono::milliseconds(machine->DownloadState == 5 ? 40 : 0));
    }
  }
  std::vector<int> Statuses() const {
    std::vector<int> s;
    for (const auto& row : machine->View().rows) s.push_back(row.status);
    return s;
  }

  // Declared before the simulator and the machine, so it is destroyed after both.
  test::PrivateBus bus{"swdl-e2e"};
  burnex_test::ScratchDir dir;
  const test::ScopedBootProfiles bootProfiles;
  sim::Simulator simulator;
  std::optional<std::string> password;
  std::optional<swdownload::DownloadMachine> machine;
};

TEST_F(SwDownloadEndToEnd, TwoPackagesIntoTwoNodes) {
  auto& m = Make();
  m.Open({(dir / "a.q47").string(), (dir / "b.q47").string()});
  m.Tick();
  ASSERT_EQ(m.DownloadState, 1) << m.View().errorText;
  EXPECT_EQ(m.View().rows[0].node, "5");
  EXPECT_EQ(m.View().rows[1].node, "6");
  m.Press(swdownload::PanelButton::Ok);
  RunToEnd();
  // Status 5 for both rows; the error text is printed so a failure shows its cause.
  EXPECT_EQ(Statuses(), (std::vector<int>{5, 5})) << m.View().errorText;
  EXPECT_EQ(m.View().closeButton, swdownload::CloseButton::Close);
  m.Close();
  // After Close the flash library must no longer be mapped in the process.
  EXPECT_FALSE(burnex_test::BurnexLibrary::Mapped());
}

TEST_F(SwDownloadEndToEnd, FailuresAtConnect) {
  struct Case {
    const char* name;
    std::optional<std::string> password;
    std::string node;  // as edited in the grid
    int code;
  } cases[] = {{"wrong password", "nope", "5", 57}, {"no such node", std::nullopt, "9", 58}};
  for (const auto& c : cases) {
    password = c.password;
    auto& m = Make();
    // Two openings with the same machine, so a failed connect must leave it able to open again and
    // unmap the library each time.
    for (int opening = 0; opening < 2; ++opening) {
      m.Open({(dir / "a.q47").string()});
      m.Tick();
      ASSERT_EQ(m.DownloadState, 1) << c.name;
      // Overrides the node read from the package, as an edit in the grid would.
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
