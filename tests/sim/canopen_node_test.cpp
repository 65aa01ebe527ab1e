// The simulated CANopen side: the controller's NMT, SYNC, 0x208, life time
// factor and RPDO checks, the module node's checks and scripted sections, and
// their switches, driven by frames written by hand on a private bus.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/can/module_description.h"
#include "foundation/e2e_protection.h"
#include "sim/controller_config.h"
#include "tests/sim/sim_bench.h"
#include "tests/support/work_dir.h"

namespace {

using simtest::Bytes;
using simtest::SimBench;

constexpr const char* kController =
    "[controller]\nname = KV TRACTION\nnode = 1\naddressing = canopen\nprofile = TESTER\n"
    "[tester]\nitem = 0x3250 code=5 value=0x1234 step=0\n";

// Transmit section PDO1TX (the panel sends it, E2E protected), two receive
// sections (one protected) and a button.
constexpr const char* kModule =
    "* hand-written test module\n"
    "[PDO1TX]\n"
    "NAME;Drive\n"
    "ID;385\n"
    "TRANSMIT;20\n"
    "TCRC2E2;e2e;0x11;0x12;0x13;0x14;0x15;0x16;0x17;0x18;0x19;0x1A;0x1B;0x1C;0x1D;0x1E;0x1F;0x20\n"
    "TVRWHEEL;Speed;16;16;0;1000;0;0;rpm\n"
    "TCHECKBOX;Run;32;1;0;1;0;0;-\n"
    "STUFFING_BIT;Stuff;33;1;0;1;0;0;-\n"
    "TVRWHEEL;Torque;40;16;-100;100;0.5;10;Nm;sign\n"
    "[PDO1RX]\n"
    "NAME;Status\n"
    "ID;641\n"
    "TLABEL;Temp;0;16;-40;200;0;0;C\n"
    "TCOUNTERPDO;Cnt;16;8;0;255;0;0;-\n"
    "TLABEL;Volt;24;16;0;1000;0;0;V\n"
    "[PDO2RX]\n"
    "ID;642\n"
    "TCRC2E2;e2e;0x21;0x22;0x23;0x24;0x25;0x26;0x27;0x28;0x29;0x2A;0x2B;0x2C;0x2D;0x2E;0x2F;0x30\n"
    "TLABEL;Level;16;8;0;255;0;0;-\n"
    "[BUTTON]\n"
    "TBUTTON;Horn;1280;1;2;3;4;5;6;7;8\n";

class CanOpenSide : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  sim::ControllerConfig Load(const std::string& extra) {
    Write("module.txt", kModule);
    sim::ControllerConfig c;
    std::string error;
    EXPECT_TRUE(sim::LoadControllerFile(Write("controller.ini", std::string(kController) + extra), c, &error)) << error;
    return c;
  }
  test::WorkDir dir_{false};
};

// Waits until the node has taken every frame sent before: an upload of 0x100D
// answered by the node's own server (no handshake needed).
void Barrier(SimBench& bench) {
  ASSERT_TRUE(bench.Ask({0x40, 0x0D, 0x10, 0x00, 0, 0, 0, 0}).has_value());
}

std::vector<CanFrame> SentSince(SimBench& bench, std::uint64_t from, std::uint32_t id) {
  std::vector<CanFrame> frames;
  for (const sim::LoggedFrame& f : bench.Sim().FrameLog())
    if (f.sequence >= from && f.direction == sim::LoggedFrame::Sent && f.frame.identifier == id) frames.push_back(f.frame);
  return frames;
}

TEST_F(CanOpenSide, BadSectionsAreRefusedWithFileAndLine) {
  Write("module.txt", kModule);
  Write("broken.txt", "[PDO1RX]\nID;641\nTLABEL;Temp;60;8;0;1;0;0;-\n");
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"[canopen]\nstart = running\n", ":9: start: expected operational"},
      {"[canopen]\nrpdo1 = fancy\n", ":9: rpdo1: expected standard or eps"},
      {"[canopen]\nlife = 1\n", ":9: unknown key \"life\""},
      {"[module]\nperiod_ms = 5\n", ":8: [module] needs file"},
      {"[module]\nfile = missing.txt\n", ":9: cannot read the module file"},
      {"[module]\nfile = broken.txt\n", "broken.txt, line 3: field 3"},
      {"[module]\nscript = PDO1RX Temp constant 1\nfile = module.txt\n", ":9: file must come before the scripts"},
      {"[module]\nfile = module.txt\nscript = PDO1TX Speed constant 1\n", ":10: expected a receive section"},
      {"[module]\nfile = module.txt\nscript = PDO3RX Temp constant 1\n", ":10: the module file has no section [PDO3RX]"},
      {"[module]\nfile = module.txt\nscript = PDO1RX Pressure constant 1\n", ":10: [PDO1RX] has no component \"Pressure\""},
      {"[module]\nfile = module.txt\nscript = PDO1RX Temp ramp 0 10 0\n", ":10: expected SECTION CAPTION"},
      {"[module]\nfile = module.txt\nscript = PDO1RX Temp constant 2e9\n", ":10: \"2e9\" is not a number"},
      {"[module]\nfile = module.txt\nperiod_ms = 0\n", ":10: period_ms: expected a number from 1"},
  };
  for (const auto& c : cases) {
    sim::ControllerConfig config;
    std::string error;
    EXPECT_FALSE(sim::LoadControllerFile(Write("controller.ini", std::string(kController) + c.text), config, &error))
        << c.text;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.text << " gave: " << error;
  }
}

TEST(CanOpenFaults, SwitchesParse) {
  sim::FaultSwitches f;
  std::string error;
  for (const char* spec : {"refuse_life_time", "tpdo_shared_cob=yes", "short_frames=3", "e2e_bad_crc=PDO2RX",
                           "e2e_skip_counter=pdo1rx", "silent_section=[PDO1RX]"})
    EXPECT_TRUE(sim::ParseFault(spec, f, &error)) << spec << ": " << error;
  EXPECT_TRUE(f.canopen.refuseLifeTime);
  EXPECT_TRUE(f.canopen.sharedCobId);
  EXPECT_EQ(f.canopen.shortFrames, 3);
  EXPECT_EQ(f.canopen.badCrcSection, 5);
  EXPECT_EQ(f.canopen.skipCounterSection, 4);
  EXPECT_EQ(f.canopen.silentSection, 4);
  for (const char* spec : {"short_frames=8", "short_frames", "e2e_bad_crc=BUTTON", "silent_section=PDO7RX"})
    EXPECT_FALSE(sim::ParseFault(spec, f, &error)) << spec;
}

TEST_F(CanOpenSide, NmtStartsStopsAndResetsTheTpdos) {
  SimBench bench({Load("[canopen]\nstart = pre-operational\n"
                       "[tpdo]\ntpdo1 = cob=0x181 type=1 valid=yes map=0x3250.3:16\n")});
  EXPECT_EQ(bench.Sim().State(0).canopen.nmt, sim::NmtState::PreOperational);

  // Pre-operational: the SYNC is counted, no TPDO answers it.
  std::uint64_t from = bench.Sim().NextSequence();
  bench.Send(0x080, {});
  Barrier(bench);
  EXPECT_TRUE(SentSince(bench, from, 0x181).empty());
  EXPECT_EQ(bench.Sim().State(0).canopen.syncs, 1u);

  // A start for another node changes nothing; node 0 means every node.
  bench.Send(0x000, {0x01, 0x02});
  Barrier(bench);
  EXPECT_EQ(bench.Sim().State(0).canopen.nmt, sim::NmtState::PreOperational);
  bench.Send(0x000, {0x01, 0x00});
  bench.Send(0x080, {});
  EXPECT_EQ(bench.Next(0x181), (Bytes{0x34, 0x12}));
  EXPECT_EQ(bench.Sim().State(0).canopen.nmt, sim::NmtState::Operational);

  // A reset says so with its boot-up frame and comes back pre-operational.
  bench.Send(0x000, {0x81, 0x01});
  EXPECT_EQ(bench.Next(0x701), (Bytes{0x00}));
  from = bench.Sim().NextSequence();
  bench.Send(0x080, {});
  Barrier(bench);
  EXPECT_TRUE(SentSince(bench, from, 0x181).empty());
  const sim::CanOpenRecord record = bench.Sim().State(0).canopen;
  EXPECT_EQ(record.nmt, sim::NmtState::PreOperational);
  EXPECT_EQ(record.bootUps, 1u);
  EXPECT_EQ(record.nmtCommands, 2u);  // the one for node 2 is not counted
  EXPECT_EQ(record.syncs, 3u);
}

TEST_F(CanOpenSide, LifeTimeFactorAtNodeAndNextNodeAnd0x208) {
  SimBench bench({Load("[canopen]\n")});
  // The panel's writes: 0x22 to 0x100D sub 0 on 0x600 + node and 0x601 + node.
  EXPECT_EQ(bench.Ask({0x22, 0x0D, 0x10, 0x00, 0x3E, 0, 0, 0}), (Bytes{0x60, 0x0D, 0x10, 0x00, 0, 0, 0, 0}));
  EXPECT_EQ(bench.Ask({0x22, 0x0D, 0x10, 0x00, 0x3D, 0, 0, 0}, 0x602, 0x582), (Bytes{0x60, 0x0D, 0x10, 0x00, 0, 0, 0, 0}));
  bench.Send(0x208, {0, 0, 0, 0, 0, 0, 0, 0});
  Barrier(bench);
  sim::CanOpenRecord record = bench.Sim().State(0).canopen;
  EXPECT_EQ(record.lifeTimeFactor[0], 0x3E);
  EXPECT_EQ(record.lifeTimeFactor[1], 0x3D);
  EXPECT_EQ(record.frames208, 1u);

  sim::FaultSwitches faults;
  faults.canopen.refuseLifeTime = true;
  bench.Sim().SetFaults(0, faults);
  const Bytes refused{0x80, 0x0D, 0x10, 0x00, 0x20, 0x00, 0x00, 0x08};
  EXPECT_EQ(bench.Ask({0x22, 0x0D, 0x10, 0x00, 0x01, 0, 0, 0}), refused);
  EXPECT_EQ(bench.Ask({0x22, 0x0D, 0x10, 0x00, 0x01, 0, 0, 0}, 0x602, 0x582), refused);
  record = bench.Sim().State(0).canopen;
  EXPECT_EQ(record.lifeTimeFactor[0], 0x3E);
  EXPECT_EQ(record.lifeTimeWrites[1], 1u);
}

TEST_F(CanOpenSide, RpdoLifeBitsAndEpsCounterFaultsAreCounted) {
  const struct {
    const char* layout;
    int rpdo;
    std::uint32_t id;
    std::vector<Bytes> frames;
    std::uint32_t lifeBitFaults;
    std::uint32_t counterFaults;
  } cases[] = {
      // Standard RPDO1: the life bit is bit 15 of the command word in bytes 2-3.
      {"standard", 0, 0x201, {{0, 0, 0, 0x00, 0, 0, 0, 0}, {0, 0, 0, 0x80, 0, 0, 0, 0}, {0, 0, 0, 0x00, 0, 0, 0, 0}}, 0, 0},
      {"standard", 0, 0x201, {{0, 0, 0, 0x00, 0, 0, 0, 0}, {0, 0, 0, 0x80, 0, 0, 0, 0}, {0, 0, 0, 0x80, 0, 0, 0, 0}}, 1, 0},
      // "Eps" RPDO1: bit 7 of byte 0, the counter in byte 7's low nibble.
      {"eps", 0, 0x201, {{0x00, 0, 0, 0, 0, 0, 0, 0x0E}, {0x80, 0, 0, 0, 0, 0, 0, 0x0F}, {0x00, 0, 0, 0, 0, 0, 0, 0xF0}}, 0, 0},
      {"eps", 0, 0x201, {{0x00, 0, 0, 0, 0, 0, 0, 0x01}, {0x00, 0, 0, 0, 0, 0, 0, 0x03}}, 1, 1},
      // RPDO2: 0x80 in byte 3.
      {"standard", 1, 0x301, {{1, 2, 0, 0x00, 0xFF, 0xFF, 0, 0}, {1, 2, 0, 0x80, 0xFF, 0xFF, 0, 0}, {1, 2, 0, 0x80, 0, 0, 0, 0}}, 1, 0},
  };
  for (const auto& c : cases) {
    SimBench bench({Load(std::string("[canopen]\nrpdo1 = ") + c.layout + "\n")});
    for (const Bytes& frame : c.frames) bench.Send(c.id, frame);
    Barrier(bench);
    const sim::CanOpenRecord::Rpdo rpdo = bench.Sim().State(0).canopen.rpdo[static_cast<std::size_t>(c.rpdo)];
    EXPECT_EQ(rpdo.frames, c.frames.size()) << c.layout << " " << c.id;
    EXPECT_EQ(rpdo.lifeBitFaults, c.lifeBitFaults) << c.layout << " " << c.id;
    EXPECT_EQ(rpdo.counterFaults, c.counterFaults) << c.layout << " " << c.id;
  }
}

TEST_F(CanOpenSide, RpdosArePassedOverWhileNotOperational) {
  SimBench bench({Load("[canopen]\nstart = stopped\n")});
  bench.Send(0x201, {0, 0, 0, 0, 0, 0, 0, 0});
  bench.Send(0x000, {0x01, 0x01});
  bench.Send(0x201, {0, 0, 0, 0, 0});
  Barrier(bench);
  const sim::CanOpenRecord::Rpdo rpdo = bench.Sim().State(0).canopen.rpdo[0];
  EXPECT_EQ(rpdo.ignored, 1u);
  EXPECT_EQ(rpdo.frames, 1u);
  EXPECT_EQ(rpdo.shortFrames, 1u);
}

TEST_F(CanOpenSide, TpdoSwitchesShareTheIdentifierAndShortenFrames) {
  SimBench bench({Load("[tpdo]\ntpdo1 = cob=0x181 type=1 valid=yes map=0x3250.3:16\n"
                       "tpdo2 = cob=0x281 type=1 valid=yes map=0x3250.3:16\n")});
  sim::FaultSwitches faults;
  faults.canopen.sharedCobId = true;
  faults.canopen.shortFrames = 1;
  bench.Sim().SetFaults(0, faults);
  const std::uint64_t from = bench.Sim().NextSequence();
  bench.Send(0x080, {});
  Barrier(bench);
  const std::vector<CanFrame> frames = SentSince(bench, from, 0x181);
  ASSERT_EQ(frames.size(), 2u);
  for (const CanFrame& f : frames) {
    EXPECT_EQ(f.length, 1);
    EXPECT_EQ(f.data[0], 0x34);
  }
  EXPECT_TRUE(SentSince(bench, from, 0x281).empty());
}

// The module node: every PDO1TX frame of a panel packing the same file is
// taken with E2E status 0, fields in range, counted exactly.
TEST_F(CanOpenSide, ModuleNodeChecksTheTransmitSections) {
  SimBench bench({Load("[module]\nfile = module.txt\nperiod_ms = 60000\n")});
  ModuleDescription panel;
  ASSERT_TRUE(panel.Load(dir_ / "module.txt").error.empty());
  panel.Sections[0].Components[1].Value = 500;  // Speed
  panel.Sections[0].Components[2].Value = 1;    // Run
  panel.Sections[0].Components[4].Value = -50;  // Torque: scaled, offset and signed
  constexpr int kFrames = 40;  // counters wrap twice
  for (int i = 0; i < kFrames; ++i) {
    CanFrame frame;
    ASSERT_TRUE(panel.GetBufferPdo(0, frame));
    bench.Send(frame.identifier, Bytes(frame.data, frame.data + frame.length));
  }
  bench.Send(1280, {1, 2, 3, 4, 5, 6, 7, 8});
  Barrier(bench);
  sim::ModuleRecord record = bench.Sim().State(0).module;
  const sim::ModuleRecord::Section& drive = record.sections[0];
  EXPECT_EQ(drive.frames, static_cast<std::uint32_t>(kFrames));
  EXPECT_EQ(drive.e2eStatus[e2e::Ok], static_cast<std::uint32_t>(kFrames));
  EXPECT_EQ(drive.outOfRange, 0u);
  EXPECT_EQ(drive.values[1], 500);
  EXPECT_EQ(drive.values[2], 1);
  EXPECT_EQ(drive.values[4], -50);
  ASSERT_EQ(record.buttonFrames, 1u);
  EXPECT_EQ(record.buttons[0].data[7], 8);

  // A repeated frame, a skipped counter, a wrong CRC, a set-point out of range and a short frame.
  CanFrame frame;
  ASSERT_TRUE(panel.GetBufferPdo(0, frame));
  bench.Send(frame.identifier, Bytes(frame.data, frame.data + 8));
  bench.Send(frame.identifier, Bytes(frame.data, frame.data + 8));  // repeated: 4
  ASSERT_TRUE(panel.GetBufferPdo(0, frame));
  ASSERT_TRUE(panel.GetBufferPdo(0, frame));
  bench.Send(frame.identifier, Bytes(frame.data, frame.data + 8));  // one lost: 5
  ASSERT_TRUE(panel.GetBufferPdo(0, frame));
  frame.data[0] ^= 0xFF;
  bench.Send(frame.identifier, Bytes(frame.data, frame.data + 8));  // wrong CRC: 2
  panel.Sections[0].Components[1].Value = 1001;
  ASSERT_TRUE(panel.GetBufferPdo(0, frame));
  bench.Send(frame.identifier, Bytes(frame.data, frame.data + 4));  // short, and its CRC no longer fits
  Barrier(bench);
  record = bench.Sim().State(0).module;
  EXPECT_EQ(record.sections[0].e2eStatus[e2e::Repeated], 1u);
  EXPECT_EQ(record.sections[0].e2eStatus[e2e::OkSomeLost], 1u);
  EXPECT_EQ(record.sections[0].e2eStatus[e2e::WrongCrc], 2u);
  EXPECT_EQ(record.sections[0].shortFrames, 1u);
  EXPECT_EQ(record.sections[0].outOfRange, 1u);
  EXPECT_EQ(record.sections[0].frames, static_cast<std::uint32_t>(kFrames + 5));
}

// The module's receive sections from their scripts; the E2E-protected one
// passes the check, unless a switch spoils it; a silent section stays away.
TEST_F(CanOpenSide, ModuleNodeSendsItsReceiveSections) {
  SimBench bench({Load("[module]\nfile = module.txt\nperiod_ms = 2\n"
                       "script = PDO1RX Temp ramp -2 1 1\nscript = PDO1RX Volt constant 480\n"
                       "script = PDO2RX Level counter\n")});
  // Temp -2, -1, 0, 1, then round again; Volt 480 in bytes 3-4.
  for (int expected : {-2, -1, 0, 1, -2}) {
    const auto frame = bench.Next(641);
    ASSERT_TRUE(frame.has_value());
    ASSERT_EQ(frame->size(), 8u);
    EXPECT_EQ(static_cast<std::int16_t>((*frame)[0] | (*frame)[1] << 8), expected);
    EXPECT_EQ((*frame)[3], 0xE0);
    EXPECT_EQ((*frame)[4], 0x01);
  }

  ModuleDescription panel;
  ASSERT_TRUE(panel.Load(dir_ / "module.txt").error.empty());
  E2EP02Record checker = panel.Sections[5].E2e;
  InitE2EConfig(checker);
  // Frames are taken from the log, so that a switch is seen from the first frame built after it.
  std::uint64_t from = bench.Sim().NextSequence();
  auto next = [&](std::uint8_t* level = nullptr) {
    const auto logged = bench.Sim().WaitForFrame(
        [](const sim::LoggedFrame& f) { return f.direction == sim::LoggedFrame::Sent && f.frame.identifier == 642; },
        std::chrono::seconds(10), from);
    if (!logged || logged->frame.length != 8) return std::uint8_t{0xFF};
    from = logged->sequence + 1;
    if (level) *level = logged->frame.data[2];
    E2EP02Check(&checker, &checker, logged->frame.data);
    return checker.Status;
  };
  // The first frame the test sees may come at any counter: the check then starts afresh.
  checker.Flags |= e2e::WaitForFirstData;
  std::uint8_t level = 0, previous = 0;
  EXPECT_EQ(next(&previous), e2e::Initial);
  EXPECT_EQ(next(&level), e2e::Ok);
  EXPECT_EQ(level, static_cast<std::uint8_t>(previous + 1));

  sim::FaultSwitches faults;
  faults.canopen.skipCounterSection = 5;
  bench.Sim().SetFaults(0, faults);
  std::uint8_t status = e2e::Ok;
  for (int i = 0; i < 100 && status == e2e::Ok; ++i) status = next();
  EXPECT_EQ(status, e2e::OkSomeLost);
  EXPECT_EQ(next(), e2e::Ok);  // once only
  faults.canopen.skipCounterSection = -1;
  faults.canopen.badCrcSection = 5;
  faults.canopen.silentSection = 4;
  bench.Sim().SetFaults(0, faults);
  for (int i = 0; i < 100 && status != e2e::WrongCrc; ++i) status = next();
  ASSERT_EQ(status, e2e::WrongCrc);
  const std::uint64_t silentFrom = from;
  EXPECT_EQ(next(), e2e::WrongCrc);
  EXPECT_EQ(next(), e2e::WrongCrc);
  for (const sim::LoggedFrame& f : bench.Sim().FrameLog())
    if (f.sequence >= silentFrom && f.sequence < from) {
      EXPECT_NE(f.frame.identifier, 641u);
    }
}

}  // namespace
