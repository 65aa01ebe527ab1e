// The motor autotuning model driven by the connection engine against the
// simulated controller's tuning procedure: the model's requests go out
// through the request builder, the controller's replies come back through
// the reply hook on the receive thread, as the window wires them.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "core/engine/window_ports.h"
#include "core/engine/window_requests.h"
#include "sim/tuning_config.h"
#include "tests/core/engine/window_ops_fixture.h"
#include "tuning/motor_tuning_model.h"
#include "tuning/sensor_teaching_model.h"
#include "tuning/torque_map_model.h"

namespace {

using test::WindowOpsOnBus;

std::atomic<tuning::MotorTuningModel*> gMotor{nullptr};

bool MotorHook(const SdoReplyRecord& record) {
  tuning::MotorTuningModel* model = gMotor.load();
  return model && model->ReceiveMotorAcq(record, static_cast<int>(CurrentOperation.load()));
}

// The motor window's part the engine sees: each cycle the model chooses its
// request and the request builder sends it with the model's fields.
class MotorWindow : public ports::TuningPort {
 public:
  MotorWindow() {
    gMotor.store(&model);
    SetReplyHook(ReplyHook::MotorAcq, &MotorHook);
    MotorAcqHookOn.store(1);
    ports::SetMotorAcqPort(this);
  }
  ~MotorWindow() override {
    ports::SetMotorAcqPort(nullptr);
    SetReplyHook(ReplyHook::MotorAcq, nullptr);
    MotorAcqHookOn.store(0);
    gMotor.store(nullptr);
  }
  void Trasmission(std::uint8_t negative) override {
    for (const tuning::TuningRequest& r : model.Trasmission(negative, BlinkPhase, "")) {
      model.FillRequestFields(RequestExtras());
      PrepareTelegram(SdoRequestId.load(), r.code, r.param);
      ++requests;
    }
  }
  void NoComunication() override { model.NoComunication(); }

  tuning::MotorTuningModel model;
  int requests = 0;
};

std::atomic<tuning::SensorTeachingModel*> gSensor{nullptr};

bool SensorHook(const SdoReplyRecord& record) {
  tuning::SensorTeachingModel* model = gSensor.load();
  return model && model->ReceiveSensAcq(record, static_cast<int>(CurrentOperation.load()));
}

class SensorWindow : public ports::TuningPort {
 public:
  SensorWindow() {
    gSensor.store(&model);
    SetReplyHook(ReplyHook::SensAcq, &SensorHook);
    SensAcqHookOn.store(1);
    ports::SetSensAcqPort(this);
  }
  ~SensorWindow() override {
    ports::SetSensAcqPort(nullptr);
    SetReplyHook(ReplyHook::SensAcq, nullptr);
    SensAcqHookOn.store(0);
    gSensor.store(nullptr);
  }
  void Trasmission(std::uint8_t negative) override {
    for (const tuning::TuningRequest& r : model.Trasmission(negative, BlinkPhase, "")) {
      model.FillRequestFields(RequestExtras());
      PrepareTelegram(SdoRequestId.load(), r.code, r.param);
    }
  }
  void NoComunication() override { model.NoComunication(); }

  tuning::SensorTeachingModel model;
};

std::atomic<tuning::TorqueMapModel*> gTorque{nullptr};

bool TorqueHook(const SdoReplyRecord& record) {
  tuning::TorqueMapModel* model = gTorque.load();
  return model && model->Receive(record, static_cast<int>(CurrentOperation.load()));
}

class TorqueWindow : public ports::TorqueMapPort {
 public:
  TorqueWindow() {
    gTorque.store(&model);
    SetReplyHook(ReplyHook::TorqueMap, &TorqueHook);
    TorqueMapHookOn.store(1);
    ports::SetTorqueMapPort(this);
  }
  ~TorqueWindow() override {
    ports::SetTorqueMapPort(nullptr);
    SetReplyHook(ReplyHook::TorqueMap, nullptr);
    TorqueMapHookOn.store(0);
    gTorque.store(nullptr);
  }
  void Trasmission(std::uint8_t negative) override {
    for (const tuning::TuningRequest& r : model.Trasmission(negative, "")) {
      model.FillRequestFields(RequestExtras());
      PrepareTelegram(SdoRequestId.load(), r.code, r.param);
    }
  }
  void NoComunication() override { model.NoComunication(); }
  void KeepAliveSeen() override { model.KeepAliveSeen.store(1); }
  void ReinitRequest() override { model.ReinitRequest.store(1); }

  tuning::TorqueMapModel model;
};

sim::ControllerConfig TuningController(sim::TuningSim tuning) {
  sim::ControllerConfig c = WindowOpsOnBus::Controller();
  c.tuning = std::move(tuning);
  return c;
}

TEST_F(WindowOpsOnBus, MotorPassAgainstTheSimulatedProcedure) {
  sim::TuningSim procedure;
  procedure.release = 70;
  procedure.states = {2, 24};
  procedure.stepMs = 20;
  ASSERT_TRUE(Connect(TuningController(procedure)));
  MotorWindow window;
  tuning::MotorTuningModel& m = window.model;
  m.FormShow();
  PendingRequests.fetch_or(Req::MotorAutotuning);
  // Outside advanced mode the model asks for Next by itself at every cycle.
  ASSERT_TRUE(TickUntil([&] { return m.TuningTerminated; })) << m.TuningState;
  EXPECT_EQ(m.TuningState, 36);
  EXPECT_EQ(m.Lv_release, "70");
  EXPECT_EQ(m.Lv_imaxamps, "300Arms");
  EXPECT_EQ(m.LedTerminated, tuning::kGreen);
  EXPECT_EQ(m.link.view.status, "TERMINATED");
  EXPECT_EQ(m.Grid[1].value, "12.5") << "Rs*: measured by the first step";
  EXPECT_EQ(m.Grid[3].value, "65.2") << "Ld*: by the second";
  EXPECT_EQ(m.Grid[5].value, "7000") << "Lq*: 32 bits over A and B";
  EXPECT_EQ(m.Grid[12].value, "0") << "the current gains: a step not in this pass";
  EXPECT_EQ(m.link.NoComLatched, 0);
  EXPECT_GT(window.requests, 20);
}

TEST_F(WindowOpsOnBus, MotorWindowSeesARefusalAsNotSupported) {
  sim::TuningSim procedure;
  procedure.motor = false;
  procedure.torque = false;
  ASSERT_TRUE(Connect(TuningController(procedure)));
  MotorWindow window;
  tuning::MotorTuningModel& m = window.model;
  m.FormShow();
  // The refusal shows at the next blink phase change while it is the last
  // answer: the phase turns once the refusal is there (turning it at every
  // tick calls a reply that is merely slow lost), and the cycle count starts
  // afresh so that the 200th call's alarm poll cannot replace it.
  const std::uint32_t savedCycles = MotorCycleCount;
  MotorCycleCount = 0;
  PendingRequests.fetch_or(Req::MotorAutotuning);
  const bool latched = TickUntil([&] {
    if (ReplyNegative.load()) BlinkPhase = static_cast<std::uint8_t>(BlinkPhase ^ 1);
    return m.link.NoComLatched != 0;
  });
  MotorCycleCount = savedCycles;
  BlinkPhase = 0;
  ASSERT_TRUE(latched);
  EXPECT_EQ(m.link.view.status, "NO SUPPORTED");
}

}  // namespace

namespace {

TEST_F(WindowOpsOnBus, SensorTeachingAngleTraceAndBemfAgainstTheSimulatedController) {
  sim::TuningSim procedure;
  procedure.release = 45;
  procedure.stepMs = 20;
  procedure.channels = 3;
  ASSERT_TRUE(Connect(TuningController(procedure)));
  SensorWindow window;
  tuning::SensorTeachingModel& m = window.model;
  m.FormShow();
  PendingRequests.fetch_or(Req::SensorTeaching);
  ASSERT_TRUE(TickUntil([&] { return m.ControllerRelease == 45; }));
  EXPECT_TRUE(m.VerifyVisible);
  EXPECT_TRUE(m.BemfButtonsEnabled);

  m.EnableActive = true;
  m.B_enableClick();
  ASSERT_TRUE(TickUntil([&] { return m.link.view.status == "TERMINATED"; }));
  EXPECT_EQ(m.LedTerminated, tuning::kGreen);
  EXPECT_TRUE(m.Images[4]);

  // Three channels of 180 sample pairs, channel 3 first; however late the
  // replies come, every point arrives and sits where its request asked:
  // channel c's ramp a third of a turn on per channel.
  m.BGetGraphClick();
  ASSERT_TRUE(TickUntil([&] { return !m.TraceActive && m.AngleSeries[0].size() == 360; }))
      << m.AngleSeries[0].size() << " " << m.AngleSeries[1].size() << " " << m.AngleSeries[2].size();
  EXPECT_TRUE(m.AngleSeries[3].empty());
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(m.AngleSeries[c].size(), 360u) << c;
    for (const auto& [x, y] : m.AngleSeries[c]) {
      const int expected = (x + 120 * static_cast<int>(c)) % 360;
      EXPECT_LE(std::abs(y - expected), 1) << "channel " << c << " x " << x;
    }
  }

  // The BEMF download: four periods of a sine over 1024 samples.
  m.BGetBEMFClick();
  ASSERT_TRUE(TickUntil([&] { return !m.BemfActive && m.BemfSeries.size() == 1024; })) << m.BemfSeries.size();
  for (const auto& [x, y] : m.BemfSeries)
    EXPECT_EQ(y, std::lround(1000.0 * std::sin(2.0 * std::numbers::pi * 4.0 * x / 1024.0))) << x;
  EXPECT_EQ(m.link.NoComLatched, 0);
}

}  // namespace

namespace {

TEST_F(WindowOpsOnBus, TorqueMapWalkEditAndSaveAgainstTheSimulatedController) {
  sim::TuningSim procedure;
  procedure.stepMs = 20;
  ASSERT_TRUE(Connect(TuningController(procedure)));
  TorqueWindow window;
  tuning::TorqueMapModel& m = window.model;
  m.MapClick(1);  // the torque map page
  PendingRequests.fetch_or(Req::TorqueMap);
  m.BupdateClick();
  // The walk reads all 100 cells: column c, row r holds 10 + 8 r + 3 c Nm.
  ASSERT_TRUE(TickUntil([&] { return !m.WalkActive && !m.Cells[10][10].empty(); }));
  EXPECT_EQ(m.Cells[1][1], "10");
  EXPECT_EQ(m.Cells[4][3], "35");
  EXPECT_EQ(m.Cells[10][10], "109");

  // An edited cell is written and the map read again.
  m.TorqueGridSetEditText(4, 3, "-5.5");
  m.TorqueGridExit();
  ASSERT_TRUE(TickUntil([&] { return m.EditState == 0 && !m.WalkActive; }));
  // What the controller now holds, read afresh.
  m.Cells[4][3].clear();
  m.BupdateClick();
  ASSERT_TRUE(TickUntil([&] { return !m.WalkActive && !m.Cells[4][3].empty(); }));
  EXPECT_EQ(m.Cells[4][3], "-5.5");

  m.BsaveClick();
  ASSERT_TRUE(TickUntil([&] { return m.BsaveEnabled; }));
  EXPECT_EQ(m.NoComLatched, 0);
}

}  // namespace
