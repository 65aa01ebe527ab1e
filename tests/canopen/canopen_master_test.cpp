// The master test panel's frames for every kind of SendMsg.

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "canopen/canopen_master.h"
#include "tests/support/work_dir.h"

namespace {

using canopen_master::BtbSource;
using canopen_master::PanelControls;
using canopen_master::PanelCounters;

// Copies only the first length bytes of the frame.
std::vector<std::uint8_t> Bytes(const CanFrame& f) { return {f.data, f.data + f.length}; }

TEST(CanOpenMaster, FixedFrames) {
  PanelControls c;
  c.node = 5;
  c.VrTorqueMot = 0x12;
  c.VrTorqueBrk = 0x34;
  c.VrSteerAngle = -1;
  PanelCounters k;
  struct Case {
    std::uint8_t kind;
    std::uint32_t value;
    std::uint32_t id;
    std::vector<std::uint8_t> data;
  };
  // With node 5, kind 3 goes to 0x605 and kind 4 to 0x606. Both carry 22 0D 10 00 and then the
  // value little-endian. Kind 2 goes to 0x305 with the two torques, then a byte whose bit 7 is the
  // life bit, then the steer angle -1 as FF FF.
  const Case cases[] = {
      {0, 0x181, 0x000, {0x81, 0}},  // only the low byte of the value
      {3, 62, 0x605, {0x22, 0x0D, 0x10, 0x00, 62, 0, 0, 0}},
      {4, 62, 0x606, {0x22, 0x0D, 0x10, 0x00, 62, 0, 0, 0}},
      {2, 0, 0x305, {0x12, 0x34, 0, 0x00, 0xFF, 0xFF, 0, 0}},
      {2, 0, 0x305, {0x12, 0x34, 0, 0x80, 0xFF, 0xFF, 0, 0}},  // life bit on the second
  };
  // The counters k are shared across the cases, which is why the second kind-2 frame has its life
  // bit set.
  for (const Case& t : cases) {
    const auto plan = canopen_master::SendMsg(t.kind, t.value, {}, c, k, nullptr, {});
    ASSERT_EQ(plan.frames.size(), 1u) << int(t.kind);
    EXPECT_EQ(plan.frames[0].identifier, t.id) << int(t.kind);
    EXPECT_EQ(Bytes(plan.frames[0]), t.data) << int(t.kind);
  }
  CanFrame raw;
  raw.identifier = 0x7E5;
  raw.length = 3;
  raw.data[2] = 9;
  // Kind 5 sends the raw frame as given.
  EXPECT_EQ(canopen_master::SendMsg(5, 0, raw, c, k, nullptr, {}).frames.at(0).identifier, 0x7E5u);
  // PDO3 and PDO4 without test or module send nothing.
  EXPECT_TRUE(canopen_master::SendMsg(6, 0, {}, c, k, nullptr, {}).frames.empty());
}

TEST(CanOpenMaster, Rpdo1LayoutsLifeBitsAndCounter) {
  PanelControls c;
  c.node = 1;
  // R[0] and R[3] set bits 0 and 3, so the status byte reads 0x09.
  c.R[0] = c.R[3] = true;
  c.R[15] = true;  // R16 is not read
  c.VrTargetSpeed = 0x1234;
  c.VrBrake = 0x56;
  c.VrSpeedPump = 0x78;
  c.VrEvp = 0x9A;
  c.VrEvp2 = 0xBC;
  PanelCounters k;
  auto first = canopen_master::SendMsg(1, 0, {}, c, k, nullptr, {}).frames.at(0);
  auto second = canopen_master::SendMsg(1, 0, {}, c, k, nullptr, {}).frames.at(0);
  EXPECT_EQ(first.identifier, 0x201u);
  EXPECT_EQ(Bytes(first), (std::vector<std::uint8_t>{0x34, 0x12, 0x09, 0x00, 0x56, 0x78, 0x9A, 0xBC}));
  // The shared counters toggle bit 15 of the status word, which is byte 3, on each call.
  EXPECT_EQ(second.data[3], 0x80);  // bit 15 on every second frame

  c.eps = true;
  c.VrBrake = -2;
  // Fresh counters, so the counter and life bit below start at 0.
  PanelCounters e;
  std::vector<int> counter;
  std::vector<int> life;
  for (int i = 0; i < 17; ++i) {
    const auto f = canopen_master::SendMsg(1, 0, {}, c, e, nullptr, {}).frames.at(0);
    counter.push_back(f.data[7]);
    life.push_back(f.data[0] >> 7);
    if (i == 0) {
      // With eps the status word comes first, then the speed, the brake as 16 bits (-2 is FE FF)
      // and the pump. Byte 7 holds the counter.
      EXPECT_EQ(Bytes(f), (std::vector<std::uint8_t>{0x09, 0x00, 0x34, 0x12, 0xFE, 0xFF, 0x78, 0}));
    }
  }
  EXPECT_EQ(counter[15], 15);
  // The counter in byte 7 runs 0 to 15 and then wraps to 0.
  EXPECT_EQ(counter[16], 0);
  EXPECT_EQ(life[0], 0);
  EXPECT_EQ(life[1], 1);

  c.Csync = true;
  const auto plan = canopen_master::SendMsg(1, 0, {}, c, e, nullptr, {});
  ASSERT_EQ(plan.frames.size(), 2u);
  // Csync adds an empty SYNC frame at 0x080 after PDO1.
  EXPECT_EQ(plan.frames[1].identifier, 0x080u);
  EXPECT_EQ(plan.frames[1].length, 0);
  EXPECT_EQ(canopen_master::SendMsg(2, 0, {}, c, e, nullptr, {}).frames.size(), 1u);  // no SYNC after PDO2
}

TEST(CanOpenMaster, ModuleAndBackToBackPrecedence) {
  test::WorkDir dir(false);
  // The module's IDs are decimal, so ID 400 is 400, not 0x400.
  std::ofstream(dir / "m.txt") << "[PDO1TX]\nID;400\nTRANSMIT;25\n[PDO3TX]\nID;500\n";
  ModuleDescription module;
  ASSERT_EQ(module.Load(dir / "m.txt").error, "");
  BtbSource btb;
  btb.BtbPdoActive = {true, true, true, true};
  // Each active back-to-back slot answers with identifier 0x100 plus the slot.
  btb.GetTxPdo = [](int slot, CanFrame& f) {
    f = CanFrame{};
    f.identifier = 0x100u + static_cast<std::uint32_t>(slot);
    f.length = 8;
    return true;
  };
  PanelControls c;
  PanelCounters k;
  const auto pdo1 = canopen_master::SendMsg(1, 0, {}, c, k, &module, btb);
  // For PDO1 the module's entry wins over slot 0, and its TRANSMIT 25 becomes the interval for
  // sender 0.
  EXPECT_EQ(pdo1.frames.at(0).identifier, 400u);  // the module wins for PDO1
  EXPECT_EQ(pdo1.sender, 0);
  EXPECT_EQ(pdo1.interval, 25u);
  EXPECT_EQ(canopen_master::SendMsg(2, 0, {}, c, k, &module, btb).frames.at(0).identifier, 0x101u);
  // For PDO3, an active slot 2 wins over the module's entry.
  EXPECT_EQ(canopen_master::SendMsg(6, 0, {}, c, k, &module, btb).frames.at(0).identifier, 0x102u);  // test wins
  btb.BtbPdoActive[2] = false;
  const auto pdo3 = canopen_master::SendMsg(6, 0, {}, c, k, &module, btb);
  EXPECT_EQ(pdo3.frames.at(0).identifier, 500u);
  EXPECT_EQ(pdo3.sender, -1);  // no TRANSMIT: the sender keeps its interval
}

TEST(CanOpenMaster, Boxes) {
  // 2000 gives 62, 200 gives 6 and 31 gives 0, as integer division by 32 would. Text that is not
  // all digits, or empty text, gives no value.
  EXPECT_EQ(canopen_master::LifeTimeFactor("2000"), 62u);
  EXPECT_EQ(canopen_master::LifeTimeFactor("31"), 0u);
  EXPECT_EQ(canopen_master::LifeTimeFactor("200"), 6u);
  EXPECT_FALSE(canopen_master::LifeTimeFactor("2k"));
  EXPECT_FALSE(canopen_master::LifeTimeFactor(""));
  // Node IDs up to 127 are accepted; 128 and negative text give no value.
  EXPECT_EQ(canopen_master::ParseNodeId("127"), 127u);
  EXPECT_FALSE(canopen_master::ParseNodeId("128"));
  EXPECT_FALSE(canopen_master::ParseNodeId("-1"));
  EXPECT_EQ(canopen_master::SenderInterval(0, 100), 38u);
  EXPECT_EQ(canopen_master::SenderInterval(2, 100), 76u);
}

}  // namespace
