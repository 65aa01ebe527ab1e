// The test bench's CAN side, link machine, sequencer and procedures driven
// with hand-made frames and scripted object values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_model.h"
#include "tests/bench/test_frames.h"

namespace {

using bench_test::Bytes;
using bench_test::Frame;
using bench::BenchBus;
using bench::BenchCommand;
using bench::BenchLinkState;
using bench::BenchMessageKind;
using bench::KvBenchModel;
namespace obj = bench::obj;

// Each case feeds one frame to a fresh, initialised bus and reads one raw object on the controller
// that the identifier selects: 0x188, 0x18A, 0x288 and 0x48A reach controller 0, while 0x1A8,
// 0x1AA, 0x4AA and 0x5A8 reach controller 1. Values are little-endian: {0xE8, 0x03} is 1000 and
// {0x18, 0xFC} is -1000, which gives speed -3000 with StatorFrequency holding the raw -1000. In
// the multiplexed 0x48A frame, byte 0 chooses the layout. With mux 4, byte 1 is the magnitude
// (200) and bytes 2-3 are the slip, 0x012C = 300. With mux 1, bytes 5-6 are the torque, 0xFF9C =
// -100.
TEST(BenchReceive, FramesOfDutAndBackByFunctionCode) {
  struct Case {
    CanFrame frame;
    int controller;
    int object;
    std::int32_t value;
  };
  const std::vector<Case> cases = {
      {Frame(0x188, {0xE8, 0x03}), 0, obj::Speed, 3000},        // 100.0 Hz, 2 pole pairs
      {Frame(0x1A8, {0x18, 0xFC}), 1, obj::Speed, -3000},
      {Frame(0x1A8, {0x18, 0xFC}), 1, obj::StatorFrequency, -1000},
      {Frame(0x18A, {0xFE, 5, 7, 0, 9, 0xF0, 100, 0}), 0, obj::Iq, -16},
      {Frame(0x1AA, {0xFE, 5, 7, 0, 9, 0xF0, 100, 0}), 1, obj::DAxisCurrent, 7},
      {Frame(0x288, {0x10, 0x00, 100, 0xFB}), 0, obj::MotorTemperature, 60},
      {Frame(0x288, {0x10, 0x00, 100, 0xFB}), 0, obj::Temperature, -5},
      {Frame(0x48A, {2, 1, 0, 0x2C, 1, 0xE8, 3}), 0, obj::MotorCurrent, 300},
      {Frame(0x4AA, {1, 0, 0, 0, 0, 0x9C, 0xFF}), 1, obj::Torque, -100},
      {Frame(0x48A, {4, 200, 0x2C, 1}), 0, obj::CurrentMagnitude, 200},
      {Frame(0x48A, {4, 200, 0x2C, 1}), 0, obj::SlipFrequency, 300},
      {Frame(0x088, {0, 0, 0, 0x31}), 0, obj::Alarm, 0x31},
      {Frame(0x089, {0, 0, 0, 0x32}), 0, obj::AlarmUs, 0x32},
      {Frame(0x5A8, {0x4B, 0x8E, 0x20, 2, 0xF4, 1}), 1, obj::NominalCurrent, 500},
  };
  // A new bus per case keeps values from carrying over, and the hex identifier names the failing
  // frame.
  for (const auto& c : cases) {
    BenchBus bus;
    bus.initialised = true;
    bus.Receive(c.frame);
    EXPECT_EQ(bus.controllers[c.controller].Raw(c.object), c.value) << std::hex << c.frame.identifier;
  }
}

TEST(BenchReceive, FramesThatChangeNothing) {
  const std::vector<CanFrame> frames = {
      Frame(0x080, {0, 0, 0, 9}),                          // SYNC
      Frame(0x085, {0, 0, 0, 9}),                          // EMCY of a third node
      Frame(0x48A, {5, 1, 1, 1, 1, 1, 1}),                 // mux above 4
      Frame(0x588, {0x4B, 0x8E, 0xA0, 2, 0xF4, 1}),        // index with bit 15 set
      Frame(0x388, {1, 2, 3, 4, 5, 6, 7, 8}),              // another function code
  };
  // Every object of both controllers is compared with a default-constructed bus, so any stray
  // write fails.
  for (const auto& f : frames) {
    BenchBus bus;
    bus.initialised = true;
    BenchBus reference;
    bus.Receive(f);
    for (int c = 0; c < 2; ++c)
      for (int n = 0; n < bench::kObjectCount; ++n)
        EXPECT_EQ(bus.controllers[c].Raw(n), reference.controllers[c].Raw(n)) << std::hex << f.identifier << " " << n;
  }
  BenchBus before;  // not shown yet: nothing taken in
  before.Receive(Frame(0x088, {0, 0, 0, 9}));
  // On an initialised bus, this same identifier sets Alarm from byte 3, as the 0x31 case above
  // shows.
  EXPECT_EQ(before.controllers[0].Raw(obj::Alarm), 0);
}

// Pole pairs read as 0 must not be used to rescale the speed. The speed keeps its last value,
// 3000, while the stator frequency still follows the new frame, 0x07D0 = 2000.
TEST(BenchReceive, ZeroPolePairsLeaveTheSpeed) {
  BenchBus bus;
  bus.initialised = true;
  bus.Receive(Frame(0x188, {0xE8, 0x03}));
  bus.Receive(Frame(0x588, {0x4B, 0xE0, 0x50, 2, 0, 0}));
  ASSERT_EQ(bus.controllers[0].Raw(obj::PolePairs), 0);
  bus.Receive(Frame(0x188, {0xD0, 0x07}));
  EXPECT_EQ(bus.controllers[0].Raw(obj::Speed), 3000);
  EXPECT_EQ(bus.controllers[0].Raw(obj::StatorFrequency), 2000);
}

// The cases are order-dependent, because consecutive calls of one kind change the frame. RPDO1's
// byte 3 alternates between 0 and 0x80. RPDO2 walks words[1], words[2] and words[0], with that
// word's position (1, 2, 0) in byte 3 and 0x80 set on the second call. SdoPoll moves to the next
// object index in bytes 1-2. Bytes 0, 1, 2, 6 and 7 of RPDO2 carry limitByte1, limitByte2, flags
// and trailing.
TEST(BenchSend, FramesOfEachKind) {
  BenchBus bus;
  auto& dut = bus.controllers[0];
  dut.limitByte1 = 200;
  dut.limitByte2 = 100;
  dut.flags = 5;
  dut.words = {0x1111, 0x2222, 0x3333};
  dut.trailing = {20, 20};
  struct Case {
    BenchMessageKind kind;
    std::uint32_t id;
    std::vector<std::uint8_t> data;
  };
  const std::vector<Case> cases = {
      {BenchMessageKind::Rpdo1, 0x208, {0, 0, 0x0F, 0, 0, 0, 0, 0}},
      {BenchMessageKind::Rpdo1, 0x208, {0, 0, 0x0F, 0x80, 0, 0, 0, 0}},
      {BenchMessageKind::Rpdo2, 0x308, {200, 100, 5, 1, 0x22, 0x22, 20, 20}},
      {BenchMessageKind::Rpdo2, 0x308, {200, 100, 5, 0x82, 0x33, 0x33, 20, 20}},
      {BenchMessageKind::Rpdo2, 0x308, {200, 100, 5, 0, 0x11, 0x11, 20, 20}},
      {BenchMessageKind::LifeTime, 0x608, {0x22, 0x0D, 0x10, 0, 31, 0, 0, 0}},
      {BenchMessageKind::LifeTimeUs, 0x609, {0x22, 0x0D, 0x10, 0, 31, 0, 0, 0}},
      {BenchMessageKind::NmtStart, 0x000, {0x01, 8}},
      {BenchMessageKind::NmtPreOperational, 0x000, {0x80, 8}},
      {BenchMessageKind::NmtReset, 0x000, {0x81, 8}},
      {BenchMessageKind::SdoPoll, 0x608, {0x40, 0x34, 0x51, 2, 0, 0, 0, 0}},
      {BenchMessageKind::SdoPoll, 0x608, {0x40, 0x8E, 0x20, 2, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    CanFrame f;
    ASSERT_TRUE(bus.BuildMsg(c.kind, 0, f));
    EXPECT_EQ(f.identifier, c.id);
    EXPECT_EQ(Bytes(f), c.data) << static_cast<int>(c.kind);
  }
  // A negative target goes out as its magnitude, 70 in byte 0, and the control byte changes from
  // 0x0F to 0x17.
  dut.targetSpeed = -70;
  CanFrame f;
  bus.BuildMsg(BenchMessageKind::Rpdo1, 0, f);
  EXPECT_EQ(Bytes(f), (std::vector<std::uint8_t>{70, 0, 0x17, 0, 0, 0, 0, 0}));
}

// While the service words are still at their defaults, BuildMsg reports false. Once a word is set,
// controller 1's frame goes to 0x600 + 0x28 = 0x628, with the word little-endian in bytes 4-7.
TEST(BenchSend, ServiceWordsOnlyWhenSet) {
  BenchBus bus;
  CanFrame f;
  EXPECT_FALSE(bus.BuildMsg(BenchMessageKind::ServiceWord1, 0, f));
  EXPECT_FALSE(bus.BuildMsg(BenchMessageKind::ServiceWord2, 1, f));
  bus.serviceWord2 = 0xA1B2C3D4u;  // a test value, not a controller's
  ASSERT_TRUE(bus.BuildMsg(BenchMessageKind::ServiceWord2, 1, f));
  EXPECT_EQ(f.identifier, 0x628u);
  EXPECT_EQ(Bytes(f), (std::vector<std::uint8_t>{0x22, 0x10, 0x30, 8, 0xD4, 0xC3, 0xB2, 0xA1}));
}

// A bench whose transmitted frames are recorded.
struct BenchHarness {
  // The transmit hook records every frame and reports success. The bus is marked initialised so
  // that Receive takes frames, and both service words are set so that the link sequence can build
  // them.
  BenchHarness() {
    bench.transmit = [this](const CanFrame& f) {
      sent.push_back(f);
      return CanResult{0};
    };
    bench.bus.initialised = true;
    bench.bus.serviceWord1 = 0x01020304u;
    bench.bus.serviceWord2 = 0x05060708u;
  }
  // Both controllers' TPDO1 and TPDO2 (speed in 0.1 Hz), then one tick.
  void Tick(int dutFrequency = 0, int backFrequency = 0, bool pdo1 = true) {
    // A negative frequency is cast to 16 bits, so -1000 goes out as 0x18, 0xFC. Byte 3 of the
    // TPDO2 frame is the temperature: 30 here, and 90 in the fault case.
    for (int i = 0; i < 2; ++i) {
      const auto node = static_cast<std::uint32_t>(bench.bus.controllers[i].node);
      const auto f = static_cast<std::uint16_t>(i == 0 ? dutFrequency : backFrequency);
      if (pdo1) bench.bus.Receive(Frame(0x180 + node, {std::uint8_t(f), std::uint8_t(f >> 8)}));
      bench.bus.Receive(Frame(0x280 + node, {0, 0, 60, 30}));
    }
    bench.Main();
  }
  // Three ticks after Start are what BenchLink shows the DUT needs to reach Connect.
  void Connect() {
    bench.FunctionClick(0, BenchCommand::Start);
    bench.FunctionClick(1, BenchCommand::Start);
    for (int i = 0; i < 3; ++i) Tick();
  }
  KvBenchModel bench;
  std::vector<CanFrame> sent;
};

TEST(BenchLink, StartConnectsThroughTheServiceWordsAndNmtStart) {
  BenchHarness h;
  h.bench.FunctionClick(0, BenchCommand::Start);
  h.Tick();
  h.Tick();
  h.Tick();
  std::vector<std::uint32_t> ids;
  for (const auto& f : h.sent) ids.push_back(f.identifier);
  // Three ticks after Start on the DUT alone give five frames, the last being the NMT command to
  // identifier 0. Only after that frame is the link state Connect.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{0x608, 0x609, 0x608, 0x608, 0x000}));
  EXPECT_EQ(h.bench.bus.controllers[0].linkState, BenchLinkState::Connect);
  h.sent.clear();
  for (int i = 0; i < 48; ++i) h.Tick();
  // RPDO1 and RPDO2 alternate, every 16th step (and no other) polls the next
  // SDO object.
  ASSERT_EQ(h.sent.size(), 48u);
  const std::uint16_t polled[] = {0x5134, 0x208E, 0x50BF};
  for (std::size_t i = 0; i < h.sent.size(); ++i) {
    const CanFrame& f = h.sent[i];
    // Steps 14, 30 and 46 are SDO polls, and bytes 1-2 give the index little-endian: polled[i /
    // 16] is 0x5134, then 0x208E, then 0x50BF. Every other even step is RPDO2 (0x308) and every
    // odd step RPDO1 (0x208), so a poll takes an RPDO2 slot.
    if (i % 16 == 14) {
      EXPECT_EQ(f.identifier, 0x608u) << i;
      EXPECT_EQ(f.data[1] | (f.data[2] << 8), polled[i / 16]) << i;
    } else {
      EXPECT_EQ(f.identifier, i % 2 == 0 ? 0x308u : 0x208u) << i;
    }
  }
  EXPECT_EQ(h.bench.bus.controllers[0].status, "CONNECT");
  // Controller 1 was never started, so it keeps its idle status.
  EXPECT_EQ(h.bench.bus.controllers[1].status, "IDLE");
}

// Each fault must leave the DUT in Fault with its own status text. Reset then brings it back to
// Idle on the next tick, and the first frame sent is the NmtReset frame {0x81, 8} seen in
// FramesOfEachKind.
TEST(BenchLink, FaultsAndCommands) {
  struct Case {
    const char* name;
    std::function<void(BenchHarness&)> act;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"tpdo1 missing", [](BenchHarness& h) { for (int i = 0; i < 51; ++i) h.Tick(0, 0, false); }, "NO CANMSG PDO1"},
      {"reverse overspeed",
       [](BenchHarness& h) {
         // The speed is checked by magnitude, so 3000 rpm in reverse exceeds the 2000 placed in
         // limit edit 4.
         h.bench.limitEdits[4] = "2000";
         h.Tick(-1000);  // -3000 rpm
       },
       "LIMIT SPEED"},
      {"temperature",
       [](BenchHarness& h) {
         h.bench.bus.Receive(Frame(0x288, {0, 0, 60, 90}));
         h.bench.Main();
       },
       "LIMIT TEMPERATURE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BenchHarness h;
    h.Connect();
    c.act(h);
    auto& dut = h.bench.bus.controllers[0];
    EXPECT_EQ(dut.linkState, BenchLinkState::Fault);
    EXPECT_EQ(dut.status, c.status);
    h.bench.FunctionClick(0, BenchCommand::Reset);
    h.sent.clear();
    h.Tick();
    EXPECT_EQ(dut.linkState, BenchLinkState::Idle);
    ASSERT_FALSE(h.sent.empty());
    EXPECT_EQ(Bytes(h.sent.front()), (std::vector<std::uint8_t>{0x81, 8}));
  }
  BenchHarness h;
  h.Connect();
  // Stop zeroes the wheel speed but, unlike a fault, leaves the link in Connect.
  h.bench.wheels[0].speed = 300;
  h.bench.FunctionClick(0, BenchCommand::Stop);
  h.Tick();
  EXPECT_EQ(h.bench.wheels[0].speed, 0);
  EXPECT_EQ(h.bench.bus.controllers[0].linkState, BenchLinkState::Connect);
}

TEST(BenchLimits, BadEditStopsTheConversionsAfterIt) {
  KvBenchModel m;
  // Conversion runs through the edits in order and stops at the first one that is not a number.
  // Index 3 is "x", so the speed limit from index 4 stays 0, while the node numbers 9 and 41 and
  // the temperature limit 80 from indices 0-2 take effect.
  m.limitEdits = {"9", "41", "80", "x", "4000", "70", "110", "3000"};
  m.UpdateLimitControlVar();
  EXPECT_EQ(m.bus.controllers[0].node.load(), 9);
  EXPECT_EQ(m.bus.controllers[1].node.load(), 41);
  EXPECT_EQ(m.bus.controllers[0].Obj(obj::Temperature).limit, 80);
  EXPECT_EQ(m.bus.controllers[0].Obj(obj::Speed).limit, 0);
  // The rejected 300 at index 0 stops conversion before index 1 is reached, so node 41 stays and
  // the 42 is never read.
  m.limitEdits[0] = "300";
  m.limitEdits[1] = "42";
  m.UpdateLimitControlVar();
  EXPECT_EQ(m.bus.controllers[1].node.load(), 41);  // a node out of range counts as no number
  EXPECT_EQ(m.bus.controllers[0].trailing[0], 20);
}

TEST(BenchSequencer, ManualAndBrakeModes) {
  BenchHarness h;
  h.Connect();
  // The wheel fields are rpm, a limit, and a direction flag. The BACK's true flag turns 300 × 2 ×
  // 10 / 60 = 100 into -100, and the DUT's 200 becomes limitByte1. Two ticks let the sequencer
  // apply them.
  h.bench.wheels[0] = {600, 200, false};
  h.bench.wheels[1] = {300, 50, true};
  h.bench.mode = bench::BenchMode::Manual;
  h.Tick();
  h.Tick();
  EXPECT_EQ(h.bench.bus.controllers[0].targetSpeed, 200);  // 600 rpm × 2 pairs × 10 / 60
  EXPECT_EQ(h.bench.bus.controllers[1].targetSpeed, -100);
  EXPECT_EQ(h.bench.bus.controllers[0].limitByte1, 200);
  // A brake mode chosen straight from IDLE drives the wheels too.
  BenchHarness b;
  b.Connect();
  b.bench.wheels[1] = {300, 50, false};
  b.bench.mode = bench::BenchMode::DutBrakes;
  b.Tick(0, 100);
  b.Tick(0, 100);
  // In DutBrakes, the DUT's limit byte goes to 0 while its target speed is still driven.
  EXPECT_EQ(b.bench.bus.controllers[0].limitByte1, 0);
  EXPECT_EQ(b.bench.bus.controllers[0].targetSpeed, 1000);
}

TEST(BenchSequencer, VerifyOffset) {
  struct Case {
    std::int8_t vdForward, vdReverse, vq;
    bool error;
    std::string text;
  };
  const std::vector<Case> cases = {
      // The vq sum runs over both directions.
      {-3, 2, 1, true, "Verify NOT OK! mean VdError = -5, mean VqError 2"},
      {1, 0, 1, false, "Verify OK      mean VdError = 1, mean VqError 2"},
      {1, -2, 0, true, "Verify NOT OK! mean VdError = 3, mean VqError 0"},
  };
  for (const auto& c : cases) {
    BenchHarness h;
    h.Connect();
    h.bench.mode = bench::BenchMode::VerifyOffset;
    // run feeds a 0x18A frame with vd in byte 0 and vq in byte 1 before each tick. It stops at the
    // step from state 5 to 6 (the forward half done), at a result box, at state 8, or after 200
    // ticks.
    auto run = [&](int frequency, std::int8_t vd) {
      for (int i = 0; i < 200 && h.bench.boxes.empty() && h.bench.sequencerState != 8; ++i) {
        const int before = h.bench.sequencerState;
        h.bench.bus.Receive(Frame(0x18A, {std::uint8_t(vd), std::uint8_t(c.vq)}));
        h.Tick(frequency);
        if (before == 5 && h.bench.sequencerState == 6) return;
      }
    };
    run(1000, c.vdForward);
    ASSERT_EQ(h.bench.sequencerState, 6);
    run(-1000, c.vdReverse);
    ASSERT_EQ(h.bench.boxes.size(), 1u);
    EXPECT_EQ(h.bench.boxes[0].error, c.error);
    // The mean Vd is forward minus reverse: -3 - 2 = -5, 1 - 0 = 1 and 1 - (-2) = 3. Only the
    // first and last are reported as errors.
    EXPECT_EQ(h.bench.boxes[0].text, c.text);
  }
}

// ---- procedures with scripted object values

struct Scripted {
  // setup and running take bus and torque by reference. The members are declared bus and torque
  // first, so both are built before the procedures that hold them. Values written with Set are
  // what the procedures read on their next tick.
  Scripted() : setup(bus, torque), running(bus, torque) {}
  void Set(int controller, int object, std::int32_t value) { bus.controllers[controller].Obj(object).value = value; }
  BenchBus bus;
  bench::TorqueSource torque;
  bench::AsySetup setup;
  bench::RunningTest running;
};

TEST(SaturationCurve, RowsUntilTheCoefficientFallsThenTheBestRowStays) {
  Scripted s;
  std::string error;
  s.setup.ManageSatCurve(true, error);
  s.Set(0, obj::StatorFrequency, 700);
  s.Set(0, obj::NominalCurrent, 100);
  s.Set(0, obj::Fluxs, 50);
  s.Set(0, obj::DAxisCurrent, 20);
  // The coefficient rises with the magnitude for three rows, then falls by half.
  const std::vector<int> magnitudes = {60, 80, 100, 50};
  bool ended = false;
  // The inner loop ticks until a new row appears (LastRow exceeds point + 1) or the procedure
  // ends. Magnitudes 60, 80 and 100 raise the coefficient and 50 lowers it, so the run ends with
  // tag 3 naming the best row while row 4 is still recorded.
  for (int point = 0; point < 4 && !ended; ++point) {
    s.Set(0, obj::CurrentMagnitude, magnitudes[point]);
    for (int tick = 0; tick < 200 && !ended; ++tick) {
      ended = s.setup.ManageSatCurve(false, error);
      if (s.setup.gridSatCurve.LastRow() > point + 1) break;
    }
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(error, "");
  EXPECT_EQ(s.setup.gridSatCurve.tag, 3);
  EXPECT_EQ(s.setup.gridSatCurve.LastRow(), 4);
  EXPECT_EQ(s.bus.controllers[0].flags, 0);
  // The row 3 coefficient: sqrt(100² − 25.2²) × 100 × 50 × 1e-5.
  EXPECT_EQ(s.setup.gridSatCurve.rows[3][6], "4.84");
  // 25.2 is the DAxisCurrent value 20 × 63 / 50. In the coefficient, sqrt(10000 - 635.04) ≈ 96.77,
  // and 96.77 × 5000 × 1e-5 ≈ 4.84.
  EXPECT_EQ(s.setup.gridSatCurve.rows[3][1], "25.2");
  // A new run starts again from the first point.
  s.setup.ManageSatCurve(true, error);
  EXPECT_EQ(s.setup.gridSatCurve.LastRow(), 1);
  EXPECT_EQ(s.setup.gridSatCurve.tag, 0);
}

TEST(SaturationCurve, MagnitudeBelowIdCountsZeroAndSpeedNotReached) {
  Scripted s;
  std::string error;
  s.setup.ManageSatCurve(true, error);
  s.Set(0, obj::StatorFrequency, 700);
  s.Set(0, obj::DAxisCurrent, 120);
  s.Set(0, obj::CurrentMagnitude, 10);
  for (int i = 0; i < 100; ++i) s.setup.ManageSatCurve(false, error);
  // With magnitude 10 below the d-axis current of 120, the coefficient shows 0.00 instead of the
  // square root of a negative number.
  EXPECT_EQ(s.setup.gridSatCurve.rows[1][6], "0.00");
  s.Set(0, obj::StatorFrequency, 99);
  bool ended = false;
  int ticks = 0;
  while (!ended && ticks < 100) {
    ended = s.setup.ManageSatCurve(false, error);
    ++ticks;
  }
  // A stator frequency of 99 fails the speed check where 700 passed, and the error ends the run on
  // the 51st tick.
  EXPECT_EQ(ticks, 51);
  EXPECT_EQ(error, "Error Speed Not Reached");
}

TEST(StallRotor, ErrorEndings) {
  struct Case {
    const char* name;
    std::function<void(Scripted&)> prepare;
    int maxTicks;
    std::string error;
  };
  // The curve gives the stall test one row with d-axis value 4000, and tag 1 marks it as the best
  // row to use.
  auto withCurve = [](Scripted& s) {
    s.setup.gridSatCurve.AddRow();
    s.setup.gridSatCurve.rows[1][0] = "4000";
    s.setup.gridSatCurve.tag = 1;
  };
  const std::vector<Case> cases = {
      {"no curve", [](Scripted&) {}, 1, "Saturation Curve not found"},
      {"back never starts", withCurve, 300, "Error BACK Speed Not Correct"},
      {"tr leaves its range",
       [&](Scripted& s) {
         withCurve(s);
         s.Set(1, obj::StatorFrequency, 100);
         s.Set(0, obj::StatorFrequency, 100);
         s.Set(0, obj::Id, 126);  // 100 %
       },
       100000, "WrongSet TR: 1001"},
      {"current off at 100",
       [&](Scripted& s) {
         withCurve(s);
         s.Set(1, obj::StatorFrequency, 100);
         s.Set(0, obj::StatorFrequency, 100);
         // The DUT's Id reads as raw × 50 / 63. 126 gives exactly 100 and 123 gives 97.6, so only
         // this case trips the current check. The case with 126 runs on until the time-constant
         // sweep reaches 1001.
         s.Set(0, obj::Id, 123);  // 97.6 %
       },
       100, "Incorrect set current 100% vs 97.6%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    c.prepare(s);
    std::string error;
    s.setup.ManageStallRotor(true, error);
    bool ended = false;
    for (int i = 0; i < c.maxTicks && !ended; ++i) ended = s.setup.ManageStallRotor(false, error);
    EXPECT_TRUE(ended);
    EXPECT_EQ(error, c.error);
  }
}

// The torque peaks at a rotor time constant of 104 ms: the sweep at 100 %
// finds it on the way up and back, and the next level runs at 75 % of the
// current from its first tick with that time constant.
TEST(StallRotor, BestTimeConstantThenTheNextLevelAtItsOwnCurrent) {
  Scripted s;
  s.setup.gridSatCurve.AddRow();
  s.setup.gridSatCurve.rows[1][0] = "8192";  // 50 % d-axis current
  s.setup.gridSatCurve.tag = 1;
  // The scripted torque peaks at 500 when words[2], the time constant sent to the DUT, is 104, and
  // falls by 40 for each unit away from it.
  s.torque.reading = [&s] { return 500 - 40 * std::abs(s.bus.controllers[0].words[2] - 104); };
  s.Set(1, obj::StatorFrequency, 100);
  s.Set(0, obj::StatorFrequency, 100);
  auto setCurrent = [&s] {
    // The DUT's currents as it reports them: d and q as set, raw × 50/63.
    const auto& w = s.bus.controllers[0].words;
    s.Set(0, obj::Id, static_cast<std::int32_t>(std::lround(w[0] * 100.0 / 16384 * 63 / 50)));
    s.Set(0, obj::Iq, static_cast<std::int32_t>(std::lround(w[1] * 100.0 / 16384 * 63 / 50)));
  };
  std::string error;
  s.setup.ManageStallRotor(true, error);
  bool ended = false;
  int ticks = 0;
  // The loop runs only while the level is 100, so it stops on the tick that moves to 75.
  for (; ticks < 20000 && !ended && s.setup.currentLevel == 100; ++ticks) {
    setCurrent();
    ended = s.setup.ManageStallRotor(false, error);
  }
  ASSERT_FALSE(ended) << error;
  ASSERT_EQ(s.setup.currentLevel, 75);
  const bench::ResultGrid& grid = s.setup.gridGammaAngle100;
  ASSERT_GT(grid.tag, 0);
  // grid.tag is the best row. Column 0 is its time constant and column 6 is the value that no
  // other row may exceed.
  const int best = std::atoi(grid.rows[grid.tag][0].c_str());
  EXPECT_NEAR(best, 104, 4);
  EXPECT_GT(std::atof(grid.rows[grid.tag][6].c_str()), 40);
  for (int r = 1; r < grid.LastRow(); ++r)
    EXPECT_LE(std::atof(grid.rows[r][6].c_str()), std::atof(grid.rows[grid.tag][6].c_str())) << r;
  const auto& w = s.bus.controllers[0].words;
  // After the switch, the commanded d and q currents together are 75 % of 16384, that is 12288
  // within 2.
  EXPECT_NEAR(std::hypot(w[0], w[1]), 0.75 * 16384, 2);
  // The whole first row at 75 % without a current error.
  for (int i = 0; i < 100 && s.setup.gridGammaAngle75.LastRow() < 2; ++i) {
    setCurrent();
    ASSERT_FALSE(s.setup.ManageStallRotor(false, error)) << error;
  }
  EXPECT_EQ(s.setup.gridGammaAngle75.LastRow(), 2);
  EXPECT_EQ(w[2], best);
}

TEST(ResultGrids, FillGridBufferKeepsTheBestRowInside) {
  // The grid has header row 0 and rows 1 to 30, with column 1 holding the row number. AddRow adds
  // row 31.
  bench::ResultGrid grid{"", {std::vector<std::string>(7)}, 0};
  for (int r = 1; r <= 30; ++r) grid.rows.push_back({"0", std::to_string(r), "b", "c", "d", "e", "f"});
  grid.AddRow();
  struct Case {
    int tag;
    int first;
    int last;
  };
  // The buffer holds the rows around the tag. Up to tag 16 it is rows 1-16. Above that it is tag -
  // 11 to tag + 4, so 17 gives 6-21, cut at row 31, so 29 gives 18-31, 14 lines. Each line starts
  // at column 1.
  for (const Case c : {Case{3, 1, 16}, Case{16, 1, 16}, Case{17, 6, 21}, Case{18, 7, 22}, Case{29, 18, 31}}) {
    grid.tag = c.tag;
    const std::string text = bench::AsySetup::FillGridBuffer(grid);
    EXPECT_EQ(text.substr(0, text.find('\t')), std::to_string(c.first)) << c.tag;
    EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), '\n')), c.last - c.first + 1) << c.tag;
    if (c.tag > 1) {
      EXPECT_NE(text.find("\n" + std::to_string(c.tag) + "\tb"), std::string::npos) << c.tag;
    }
  }
}

// The DUT's own torque of +55 must be ignored, and only the BACK's raw value, negated, is
// returned. 0xFF9C (-100) reads as 100, and 0x8000 (-32768) reads as 32768 without wrapping,
// because the result is 32-bit.
TEST(BenchTorque, ReadingIsTheBackTorqueTurnedSoTheDutDrivingForwardReadsPositive) {
  // The torque frame (multiplexer 1, bytes 5-6) of the BACK, and the DUT's,
  // which must not count.
  struct Case {
    std::uint8_t backLow, backHigh;
    std::int32_t expected;
  };
  const std::vector<Case> cases = {
      {0x9C, 0xFF, 100},   // the BACK braking the forward-driving DUT: -100 raw
      {0x64, 0x00, -100},  // the BACK driving the shaft
      {0x00, 0x00, 0},
      {0x00, 0x80, 32768},  // the widest raw value keeps its size
  };
  for (const auto& c : cases) {
    KvBenchModel model;
    model.bus.initialised = true;
    model.bus.Receive(Frame(0x48A, {1, 0, 0, 0, 0, 0x37, 0x00}));  // DUT: +55
    model.bus.Receive(Frame(0x4AA, {1, 0, 0, 0, 0, c.backLow, c.backHigh}));
    SCOPED_TRACE(model.bus.controllers[1].Raw(obj::Torque));
    EXPECT_EQ(model.torque.Read(), c.expected);
  }
}

TEST(RunningTestProcedure, PointsStepsAndEnd) {
  Scripted s;
  std::string error;
  s.running.Manage(true, error);
  s.Set(0, obj::StatorFrequency, 1000);
  s.Set(1, obj::StatorFrequency, 50);
  auto settle = [&](int rpm, double percent) {
    s.Set(0, obj::Speed, rpm);
    const auto raw = static_cast<std::int32_t>(percent * 63.0 / 50.0 + 0.5);
    s.Set(0, obj::Id, raw);
  };
  settle(500, 12.5);
  // At 500 rpm and 12.5 %, 51 ticks record row 1 without ending the run. The current then steps on
  // by 6.25, giving the 18.75 checked below.
  for (int i = 0; i < 51; ++i) ASSERT_FALSE(s.running.Manage(false, error)) << error;
  EXPECT_EQ(s.running.gridRunning.LastRow(), 2);
  EXPECT_EQ(s.running.gridStep.rows[1][0], "1");
  EXPECT_EQ(s.running.gridRunning.rows[1][0], "500");
  // Torque 0: every efficiency shows 0, never nan or inf.
  EXPECT_EQ(s.running.gridRunning.rows[1][12], "0.0");
  EXPECT_EQ(s.running.gridRunning.rows[1][13], "0.0");
  EXPECT_EQ(s.running.runCurrent, 18.75);
  EXPECT_EQ(s.running.FillGridBuffer(1).substr(0, 4), "500\t");
  EXPECT_EQ(s.running.FillGridBuffer(0), "");

  // Jump to the last point of 3500 rpm: the next speed is 4000.
  s.running.runSpeed = 3500;
  s.running.runCurrent = 100;
  settle(3500, 100);
  for (int i = 0; i < 50; ++i) s.running.Manage(false, error);
  EXPECT_EQ(s.running.runSpeed, 4000);
  EXPECT_EQ(s.running.runCurrent, 12.5);
  s.running.runCurrent = 100;
  settle(4000, 100);
  bool ended = false;
  for (int i = 0; i < 50 && !ended; ++i) ended = s.running.Manage(false, error);
  EXPECT_TRUE(ended);
  EXPECT_EQ(error, "");
  EXPECT_NE(s.running.FillGridBuffer(8), "");
}

TEST(RunningTestProcedure, ErrorTextsAfter250Ticks) {
  struct Case {
    int dutFrequency;
    int speed;
    double percent;
    std::string error;
  };
  const std::vector<Case> cases = {
      {0, 500, 12.5, "Error BACK Speed Not Correct"},
      {1000, 620, 12.5, "Error DUT Speed Not Correct:120rpm"},
      {1000, 500, 20.0, "Error Currrent Not Correct:7.0%"},
  };
  for (const auto& c : cases) {
    Scripted s;
    std::string error;
    s.running.Manage(true, error);
    s.Set(0, obj::StatorFrequency, c.dutFrequency);
    s.Set(0, obj::Speed, c.speed);
    s.Set(0, obj::Id, static_cast<std::int32_t>(c.percent * 63.0 / 50.0 + 0.5));
    int ticks = 0;
    bool ended = false;
    while (!ended && ticks < 400) {
      ended = s.running.Manage(false, error);
      ++ticks;
    }
    // Each bad reading ends the run on tick 251. The DUT speed error is 620 - 500 = 120 rpm, and a
    // DUT frequency of 0 is reported as the BACK's speed error.
    EXPECT_EQ(ticks, 251);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
