// The simulated boot loader byte for byte: strict on lengths and bytes, the
// block CRC checked, programming by AND, unknown code never answered, the
// boot ROM at its own bit rate.

#include "sim/boot_loader.h"

#include <gtest/gtest.h>

#include "tests/sim/sim_bench.h"

namespace {

using simtest::Bytes;

sim::ControllerConfig BootNode(int level, bool bootRom = false) {
  sim::ControllerConfig c;
  c.node = 1;
  c.addressing = sim::Addressing::CanOpen;
  sim::BootLoaderConfig b;
  b.level = level;
  b.node = 1;
  b.commandRequestId = 0x601;
  b.commandReplyId = 0x581;
  b.signature = {1, 2, 3, 4, 5, 6};
  b.ranges = {{0x4000, 0x40FF}};
  b.pageSize = 16;
  b.pageBufferAddress = 0x8000;
  b.pageParameterAddress = 0x8100;
  b.flashSizeKB = 64;
  b.swapPageAddress = false;
  b.routines = {{sim::BootRoutineImage::Write, 0x9000, {0xC1, 0xEA, 0x12}}};
  b.bootRom = bootRom;
  b.startInBootLoader = true;  // spoken to directly, without a connect
  c.bootLoader = b;
  return c;
}

// The block CRC of 01 02 03 and two zero steps, worked outside the code: 0x14E3.
constexpr std::uint8_t kCrc123Low = 0xE3, kCrc123High = 0x14;

TEST(BootLoaderSim, BlockDownloadCrcIsChecked) {
  for (bool good : {true, false}) {
    simtest::SimBench bench({BootNode(2)});
    EXPECT_EQ(bench.Ask({0xC6, 0x50, 0x1F, 0x60, 3, 0, 0, 0}), (Bytes{0xA4, 0x50, 0x1F, 0x60, 127, 0, 0, 0}));
    EXPECT_EQ(bench.Ask({0x81, 1, 2, 3}), (Bytes{0xA2, 1, 127, 0, 0, 0, 0, 0}));
    const std::uint8_t low = good ? kCrc123Low : static_cast<std::uint8_t>(kCrc123Low + 1);
    const auto end = bench.Ask({0xC1 + 4 * 4, low, kCrc123High, 0, 0, 0, 0, 0});
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)[0], good ? 0xA1 : 0x80);
  }
}

TEST(BootLoaderSim, StrictOnLengthsAndIndex) {
  simtest::SimBench bench({BootNode(2)});
  bench.Send(0x601, {0x23, 0x50, 0x1F, 0x10, 0, 0x40});     // too short
  bench.Send(0x601, {0x23, 0x00, 0x1F, 0x10, 0, 0x40, 0, 0});  // another object
  EXPECT_FALSE(bench.Next(0x581, std::chrono::milliseconds(300))) << "no answer";
  EXPECT_EQ(bench.Ask({0x80, 0, 0, 0}), (Bytes{0x60, 0, 0, 0})) << "the closing frame is always answered";
}

TEST(BootLoaderSim, WriteByAndAndUnknownCode) {
  simtest::SimBench bench({BootNode(0)});
  auto write = [&](std::uint8_t value) {
    EXPECT_EQ(bench.Ask({0x10, 0x00, 0x80, 0x00, 0x00}), (Bytes{0x10}));
    for (int k = 0; k < 16; k += 4) EXPECT_EQ(bench.Ask({0x11, value, value, value, value}), (Bytes{0x11}));
    EXPECT_EQ(bench.Ask({0x10, 0x00, 0x81, 0x00, 0x00}), (Bytes{0x10}));
    EXPECT_EQ(bench.Ask({0x11, 0x40, 0x10, 0x00, 0x00}), (Bytes{0x11}));  // page 0x4010, short form
    EXPECT_EQ(bench.Ask({0x13, 0x00, 0x90, 0x00, 0x00}), (Bytes{0x13}));
  };
  bench.Send(0x601, {0x13, 0x00, 0x90, 0x00, 0x00});
  EXPECT_FALSE(bench.Next(0x581, std::chrono::milliseconds(300))) << "RAM holds no known routine";
  EXPECT_EQ(bench.Ask({0x10, 0x00, 0x90, 0x00, 0x00}), (Bytes{0x10}));
  EXPECT_EQ(bench.Ask({0x11, 0xC1, 0xEA, 0x12}), (Bytes{0x11}));
  write(0xF0);
  write(0x3C);  // no erase between: bits only clear
  EXPECT_EQ(bench.Ask({0x12, 0x10, 0x40, 0x00, 0x00}), (Bytes{0x12, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30}));
  EXPECT_EQ(bench.Ask({0x12, 0x00, 0x40, 0x00, 0x00}), (Bytes{0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(BootLoaderSim, BootRomAnswersOnlyAtFiftyKilobits) {
  simtest::SimBench fast({BootNode(2, true)});
  fast.Send(0x555, {0xC4, 0x23, 0x56, 0x05, 2});
  EXPECT_FALSE(fast.Next(0x556, std::chrono::milliseconds(300))) << "a 500 kbit/s endpoint does not hear it";
  simtest::SimBench slow({BootNode(2, true)}, 50000);
  slow.Send(0x555, {0xC4, 0x23, 0x56, 0x05, 2});
  EXPECT_EQ(slow.Next(0x556), (Bytes{0x01}));
}

}  // namespace
