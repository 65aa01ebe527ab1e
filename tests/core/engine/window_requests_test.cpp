// How the windows ask the engine for work: an operation taken straight from
// a window's request must do what the idle state does when it takes the
// request bit, and a window that withdraws its request must leave a running
// operation alone. Without a bus: the engine is ticked by hand.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/can/front_end.h"
#include "core/engine/connection_engine.h"
#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "core/engine/window_ports.h"
#include "core/engine/window_requests.h"

namespace {

// Counts what the engine shows in the windows when it takes an operation.
struct TakenCounter : ports::TesterPort, ports::AlarmPort, ports::RamPort, ports::EepromPort, ports::TorqueMapPort {
  int live = 0, logButtons = 0, ram = 0, eeprom = 0, reinit = 0;
  void EnableLiveValues(bool on) override { live += on ? 1 : 0; }
  void EnableLogButtons(bool on) override { logButtons += on ? 1 : 0; }
  void EnableRamEditing(bool on) override { ram += on ? 1 : 0; }
  void EnableEepromEditing(bool on) override { eeprom += on ? 1 : 0; }
  void ReinitRequest() override { ++reinit; }
};

class WindowRequests : public testing::Test {
 protected:
  void SetUp() override {
    ResetEngineStateForTesting();
    ResetReplyProcessorForTesting();
    ResetRequestBuilderForTesting();
    ResetWindowRequestsForTesting();
    engine::ResetConnectionEngineForTesting();
    SetRequestTransmitter([this](std::uint8_t, const CanFrame& f) { sent.push_back(f); });
    SetEngineRunningProbe([] { return true; });
    CanFrontEnd::AdapterOpen.store(1);
    ConnectionState.store(kStateIdle);
    ControllerConnected.store(1);
    IdlePollTicks = 2000;  // no alarm poll in between
    ports::SetTesterPort(&counter);
    ports::SetAlarmPort(&counter);
    ports::SetRamPort(&counter);
    ports::SetEepromPort(&counter);
    ports::SetTorqueMapPort(&counter);
  }
  void TearDown() override {
    CanFrontEnd::AdapterOpen.store(0);
    engine::ResetConnectionEngineForTesting();
    ResetWindowRequestsForTesting();
    ResetRequestBuilderForTesting();
    ResetReplyProcessorForTesting();
    ResetEngineStateForTesting();
  }

  // An operation that stays current once started, so what taking it did can be seen.
  static void Holds() {}

  TakenCounter counter;
  std::vector<CanFrame> sent;
};

struct TakenCase {
  OperationCode op;
  RequestBit bit;
  int TakenCounter::*shown;
};
const TakenCase kTaken[] = {
    {Op::TesterLiveValues, Req::TesterLiveValues, &TakenCounter::live},
    {Op::ReadLogbook, Req::ReadLogbook, &TakenCounter::logButtons},
    {Op::RamCells, Req::RamCells, &TakenCounter::ram},
    {Op::EepromCell, Req::EepromCell, &TakenCounter::eeprom},
    {Op::TorqueMap, Req::TorqueMap, &TakenCounter::reinit},
};

TEST_F(WindowRequests, AskedWhileIdleOrTakenFromPendingTheWindowShowsTheSame) {
  for (const TakenCase& c : kTaken) {
    engine::RegisterOperation(c.op, &Holds);

    // Nothing current: the window's request takes the operation at once
    // and withdraws a bit it had left pending earlier.
    counter = TakenCounter{};
    PendingRequests.store(c.bit);
    ASSERT_TRUE(AskOperation(c.op));
    EXPECT_EQ(CurrentOperation.load(), c.op) << c.op;
    EXPECT_EQ(PendingRequests.load(), 0u) << c.op;
    EXPECT_EQ(counter.*c.shown, 1) << c.op;
    // Asked again while it runs: nothing starts over.
    ASSERT_TRUE(AskOperation(c.op));
    EXPECT_EQ(counter.*c.shown, 1) << c.op;
    EndOperation(c.op);

    // Another operation current: the bit waits and the idle state takes it.
    counter = TakenCounter{};
    CurrentOperation.store(Op::AcceleratorRange);
    ASSERT_TRUE(AskOperation(c.op));
    EXPECT_EQ(PendingRequests.load(), c.bit) << c.op;
    EXPECT_EQ(counter.*c.shown, 0) << c.op;
    CurrentOperation.store(Op::None);
    engine::Tick();
    EXPECT_EQ(CurrentOperation.load(), c.op) << c.op;
    EXPECT_EQ(PendingRequests.load(), 0u) << c.op;
    EXPECT_EQ(counter.*c.shown, 1) << c.op;
    EndOperation(c.op);
  }
}

// The tester window's deactivation ends the live values and withdraws its
// list request, the logbook window's withdraws its read: neither may cut a
// read that is running.
TEST_F(WindowRequests, WithdrawingARequestLeavesTheRunningOperation) {
  CurrentOperation.store(Op::ReadTesterList);
  PendingRequests.store(Req::ReadTesterList | Req::TesterLiveValues | Req::ReadLogbook);
  EndOperation(Op::TesterLiveValues);
  WithdrawRequest(Op::ReadTesterList);
  EXPECT_EQ(CurrentOperation.load(), Op::ReadTesterList);
  EXPECT_EQ(PendingRequests.load(), Req::ReadLogbook);

  CurrentOperation.store(Op::ReadLogbook);
  WithdrawRequest(Op::ReadLogbook);
  EXPECT_EQ(CurrentOperation.load(), Op::ReadLogbook);
  EXPECT_EQ(PendingRequests.load(), 0u);
}

// The RAM window starts on cells 0xFF00: its first read asks for them before
// the technician has typed an address.
TEST_F(WindowRequests, TheFirstRamReadAsksForCellsFF00) {
  PrepareTelegram(SdoRequestId.load(), 29, 1);
  ASSERT_EQ(sent.size(), 1u);
  const CanFrame& f = sent[0];
  EXPECT_EQ(f.data[4] | f.data[5] << 8, 0xFF00);
  EXPECT_EQ(f.data[6] | f.data[7] << 8, 0xFF00);
}

// The COB-ID write ends a TPDO write. Its reply wait is not started again,
// so a reply first seen once the time-out is reached is a time-out.
TEST_F(WindowRequests, TheLastTpdoWriteCommitsOnlyAReplyInTime) {
  engine::InstallWindowOperations();
  struct Pdo : ports::PdoMapPort {
    std::vector<int> committed;
    void CommitWrittenPdo(int pdo) override { committed.push_back(pdo); }
  } pdo;
  ports::SetPdoMapPort(&pdo);
  ReplyTimeoutTicks = 10;
  const struct {
    std::int32_t ticksBefore;  // ticks already waited when the reply is seen
    std::int32_t state;
    bool committed;
  } cases[] = {{2, kStateIdle, true}, {9, 254, false}};
  for (const auto& c : cases) {
    pdo.committed.clear();
    PdoIndex = 1;
    ConnectionState.store(195);
    TickCount = c.ticksBefore;
    PdoSdoPending.store(0);
    ReplyReceived.store(1);
    engine::Tick();
    EXPECT_EQ(ConnectionState.load(), c.state) << c.ticksBefore;
    EXPECT_EQ(pdo.committed, c.committed ? std::vector<int>{1} : std::vector<int>{}) << c.ticksBefore;
  }
}

// The motor and sensor windows learn from each cycle whether the
// controller refused their last request.
TEST_F(WindowRequests, TuningCyclesHandTheRefusalToTheWindow) {
  engine::InstallWindowOperations();
  struct Tuning : ports::TuningPort {
    std::vector<int> seen;
    void Trasmission(std::uint8_t negative) override { seen.push_back(negative); }
  } motor, sensor;
  ports::SetMotorAcqPort(&motor);
  ports::SetSensAcqPort(&sensor);
  const struct {
    OperationCode op;
    Tuning* window;
  } windows[] = {{Op::MotorAutotuning, &motor}, {Op::SensorTeaching, &sensor}};
  for (const auto& w : windows) {
    CurrentOperation.store(w.op);
    for (const std::uint8_t negative : {1, 0}) {
      w.window->seen.clear();
      // Every 200th cycle is the alarm poll instead: tick on to the next cycle.
      for (int i = 0; i < 3 && w.window->seen.empty(); ++i) {
        ConnectionState.store(kStateIdle);
        ReplyNegative.store(negative);
        engine::Tick();
      }
      EXPECT_EQ(w.window->seen, std::vector<int>{negative}) << w.op;
    }
  }
}

}  // namespace
