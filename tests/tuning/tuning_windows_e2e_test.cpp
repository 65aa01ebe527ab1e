// The three tuning windows against the simulated controller's procedures:
// the engine ticks, the windows' reply hooks take the replies on the
// receive thread, and the test drives the windows by their controls.

#include "tests/core/engine/window_ops_fixture.h"

#include <QChartView>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/engine_state.h"
#include "core/engine/window_requests.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/led_indicator.h"
#include "platform/ui/spin_buttons.h"
#include "sim/faults.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"
#include "tests/tuning/tuning_windows_fixture.h"

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back("<no CR LF>" + text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

using test::Cell;

class TuningWindowsOnBus : public test::WindowOpsOnBus {
 protected:
  void SetUp() override {
    WindowOpsOnBus::SetUp();
    windows_ = std::make_unique<test::TuningWindows>();
    TuningHooks().BlinkPhase = [this] { return blink_; };
    TuningHooks().ControllerName = [] { return std::string("SIM/TRACTION"); };
  }
  void TearDown() override {
    for (QWidget* w : {static_cast<QWidget*>(FMotorAcq), static_cast<QWidget*>(FSensAcq),
                       static_cast<QWidget*>(FTorqueMap)})
      w->hide();
    windows_.reset();
    WindowOpsOnBus::TearDown();
  }

  static sim::ControllerConfig Tuning(sim::TuningSim procedure) {
    sim::ControllerConfig c = Controller();
    // An object that does not answer refuses its capability probe too.
    if (!procedure.motor) c.motorTuning = sim::ProbeAnswer::Abort;
    if (!procedure.sensor) c.sensorTeaching = sim::ProbeAnswer::Abort;
    if (!procedure.torque) c.torqueMap = sim::ProbeAnswer::Abort;
    c.tuning = std::move(procedure);
    return c;
  }

  // What the main window's toolbar command does, without the main window.
  static void Open(QWidget* window, RequestBit bit, std::atomic<std::uint8_t>& hookOn) {
    PendingRequests.fetch_or(bit);
    hookOn.store(1);
    window->show();
    test::Pump();
  }

  // Ticks with the blink phase turning every 50 engine calls, but only once
  // each open window has had a reply since the last turn: a reply merely
  // slowed by a busy machine is then never called lost. A test of a silent
  // controller passes `awaitReply = false`.
  template <typename Pred>
  bool TickBlinking(Pred done, bool awaitReply = true) {
    int n = 0;
    return TickUntil([&] {
      if (++n >= 50 && (!awaitReply || Answered())) {
        n = 0;
        blink_ = static_cast<std::uint8_t>(blink_ ^ 1);
      }
      return done();
    });
  }
  static bool Answered() {
    if (FMotorAcq->isVisible() && !FMotorAcq->Model().link.ReplySeen) return false;
    return !FSensAcq->isVisible() || FSensAcq->Model().link.ReplySeen;
  }

  // Ticks every quarter millisecond, the engine's own reply time-out
  // widened to match. The torque window waits for an answer after each
  // request, and after a write (whose confirmation carries no data, so no
  // hook sees it) until three keep-alive periods of 200 engine calls have
  // passed: at 2 ms per call that is over a second per write.
  template <typename Pred>
  bool TickFastUntil(Pred done) {
    const auto savedTimeout = ReplyTimeoutTicks;
    ReplyTimeoutTicks = 4000;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool met = false;
    while (!met && std::chrono::steady_clock::now() < end) {
      engine::Tick();
      met = done();
      if (!met) std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    ReplyTimeoutTicks = savedTimeout;
    return met;
  }

  std::size_t FramesOf(std::uint16_t index, std::size_t from) {
    std::size_t n = 0;
    for (const Sent& s : SentRequests(from)) n += s.index == index ? 1 : 0;
    return n;
  }

  std::uint8_t blink_ = 0;
  std::unique_ptr<test::TuningWindows> windows_;
};

TEST_F(TuningWindowsOnBus, TheConnectProbesEnableAndDisableTheThreeButtons) {
  int buttons[4] = {-1, -1, -1, -1};
  EngineViewHooks().EnableProbeButton = [&](ProbeButton b, bool on) { buttons[static_cast<int>(b)] = on ? 1 : 0; };
  sim::TuningSim procedure;
  procedure.sensor = false;
  ASSERT_TRUE(Connect(Tuning(procedure)));
  EXPECT_EQ(buttons[static_cast<int>(ProbeButton::MotorAcq)], 1);
  EXPECT_EQ(buttons[static_cast<int>(ProbeButton::SensAcq)], 0);
  EXPECT_EQ(buttons[static_cast<int>(ProbeButton::FluxMap)], 1);
}

TEST_F(TuningWindowsOnBus, AMotorPassInAdvancedModeWithRetryPidTraceSpeedGainsAndExport) {
  sim::TuningSim procedure;
  procedure.release = 70;
  procedure.states = {2, 24, 40, 59};
  procedure.stepMs = 20;
  procedure.pidSamples = 60;
  ASSERT_TRUE(Connect(Tuning(procedure)));
  TuningHooks().TuningUnlocked = [] { return true; };
  TuningHooks().InsertValue = [](double maximum) -> std::optional<double> { return maximum == 255 ? 77.9 : 0; };
  TFMotorAcq* w = FMotorAcq;
  Open(w, Req::MotorAutotuning, MotorAcqHookOn);
  EXPECT_TRUE(w->Grid->isVisible());
  EXPECT_TRUE(w->Bnext->isVisible());
  EXPECT_EQ(w->width(), 1280);

  // The first step is repeated once with Retry, then every step is
  // acknowledged with Next until the procedure has terminated. After an
  // acknowledgement the buttons' state counts only once a status read sent
  // after it has been decoded.
  auto sentCount = [&](const std::string& item) {
    const std::vector<std::string> written = Trace(0x3110);
    return std::count(written.begin(), written.end(), item);
  };
  auto acknowledge = [&](const char* button, const std::string& frame) {
    const auto before = sentCount(frame);
    test::Click(w, button);
    ASSERT_TRUE(TickBlinking([&] { return sentCount(frame) == before + 1; }));
    const auto reads = sentCount("35");
    ASSERT_TRUE(TickBlinking([&] { return w->Model().StatusReplies > reads; }));
  };
  ASSERT_TRUE(TickBlinking([&] { return w->Bnext->isEnabled(); })) << test::Text(w, "Lv_status");
  EXPECT_TRUE(w->Bretry->isEnabled());
  acknowledge("Bretry", "36=1");
  for (int acks = 0; !w->Model().TuningTerminated && acks < 20; ++acks) {
    ASSERT_TRUE(TickBlinking([&] { return w->Bnext->isEnabled() || w->Model().TuningTerminated; }));
    if (w->Model().TuningTerminated) break;
    if (acks == 2) {
      // Mid-tuning, with the PID trace drawn.
      ASSERT_TRUE(TickBlinking([&] { return w->FastLineSeries1->count() == 60; }));
      test::CheckLayout(w, "MotorAcqAdvancedMidTuning");
    }
    acknowledge("Bnext", "35=1");
  }
  ASSERT_TRUE(w->Model().TuningTerminated);
  EXPECT_EQ(sentCount("36=1"), 1);
  // Every 200th engine call read the controller's alarm in place of the window.
  EXPECT_GT(FramesOf(0x1003, 0), 0u);
  // The state after the status bits: the completion picture.
  ASSERT_TRUE(TickBlinking([&] { return w->Image->isVisible(); }));
  EXPECT_EQ(test::Text(w, "Lv_status").rfind("ACQ_PAR_GO_DISABLE", 0), 0u);
  EXPECT_EQ(test::Text(w, "Lv_release"), "70");
  EXPECT_EQ(w->ProgressBar->value(), w->ProgressBar->maximum());
  EXPECT_EQ(w->ProgressBar->maximum(), 8);
  EXPECT_EQ(Cell(w->Grid, 1, 1), "12.5");
  EXPECT_EQ(Cell(w->Grid, 5, 1), "7000");
  EXPECT_EQ(Cell(w->Grid, 9, 0), "SLIPGAIN_25deg");
  EXPECT_EQ(Cell(w->Grid2, 3, 0), "LD* 75Arms");
  EXPECT_EQ(Cell(w->Grid2, 10, 0), "LQ* 300Arms");
  EXPECT_EQ(Cell(w->Grid2, 15, 1), "41");
  EXPECT_EQ(Cell(w->Grid2, 15, 2), "\xB0");
  // The PID trace: a damped step response towards 1000.
  ASSERT_EQ(w->FastLineSeries1->count(), 60);
  EXPECT_EQ(w->FastLineSeries1->at(0).y(), 0);
  EXPECT_NEAR(w->FastLineSeries1->at(59).y(), 1000, 200);
  EXPECT_EQ(w->FastLineSeries2->at(0).y(), 1000);

  // The speed-loop gains (from release 64): the value dialog's number, truncated.
  w->GridSelectCell(1, 28);
  w->GridClick();
  ASSERT_TRUE(TickBlinking([&] { return Cell(w->Grid, 28, 1) == "77"; }));
  EXPECT_EQ(w->Model().SpeedcoKp, 77);

  test::WorkDir dir(false);
  test::Responder().QueueFile(dir / "motor.txt");
  test::Click(w, "BSaveFile");
  const std::vector<std::string> lines = CrLfLines(ReadFile(dir / "motor.txt"));
  ASSERT_EQ(lines.size(), 5u + 30u + 17u);
  EXPECT_EQ(lines[0], "Release ;70");
  EXPECT_EQ(lines[5], "Constant;Actual Value;;");
  EXPECT_EQ(lines[6], "Rs*_25deg;12.5;moHm;");
  EXPECT_EQ(lines.back(), "MAX TORQUE;150;Nm;");

  // Closing a live window: one switch-off, the operation ended.
  const std::size_t from = SentCount();
  w->close();
  EXPECT_EQ(Trace(0x3110, from), std::vector<std::string>{"32=0"});
  EXPECT_EQ(CurrentOperation.load(), Op::None);
}

TEST_F(TuningWindowsOnBus, AMotorPassOutsideAdvancedModeAcknowledgesItsOwnSteps) {
  sim::TuningSim procedure;
  procedure.release = 70;
  procedure.states = {2, 24};
  procedure.stepMs = 20;
  ASSERT_TRUE(Connect(Tuning(procedure)));
  TFMotorAcq* w = FMotorAcq;
  Open(w, Req::MotorAutotuning, MotorAcqHookOn);
  EXPECT_FALSE(w->Bnext->isVisible());
  // Without Next on screen the window asks for it by itself at every cycle.
  ASSERT_TRUE(TickBlinking([&] { return w->Model().TuningTerminated; })) << w->Model().TuningState;
  const tuning::MotorTuningModel& m = w->Model();
  EXPECT_EQ(m.TuningState, 36);
  EXPECT_EQ(m.link.view.status, "TERMINATED");
  EXPECT_EQ(m.link.NoComLatched, 0);
  EXPECT_EQ(test::Text(w, "Lv_release"), "70");
  EXPECT_EQ(test::Text(w, "Lv_imaxamps"), "300Arms");
  EXPECT_EQ(w->LedTerminated->color(), QColor(0x00, 0xFF, 0x00));
  // The hidden grid holds the constants all the same.
  EXPECT_EQ(Cell(w->Grid, 1, 1), "12.5") << "Rs*: measured by the first step";
  EXPECT_EQ(Cell(w->Grid, 3, 1), "65.2") << "Ld*: by the second";
  EXPECT_EQ(Cell(w->Grid, 5, 1), "7000") << "Lq*: 32 bits over A and B";
  EXPECT_EQ(Cell(w->Grid, 12, 1), "0") << "the current gains: a step not in this pass";
  EXPECT_GT(FramesOf(0x3110, 0), 20u);
  w->close();
}

TEST_F(TuningWindowsOnBus, ARefusedProcedureShowsNotSupportedAndClosingSendsNothing) {
  sim::TuningSim procedure;
  procedure.motor = false;
  procedure.torque = false;
  ASSERT_TRUE(Connect(Tuning(procedure)));
  TFMotorAcq* w = FMotorAcq;
  // The refusal counts at the next link check while it is the last answer
  // (the 200th call's alarm poll would replace it): the cycle count starts
  // afresh and the blink phase turns once the refusal is there.
  const std::uint32_t savedCycles = MotorCycleCount;
  MotorCycleCount = 0;
  Open(w, Req::MotorAutotuning, MotorAcqHookOn);
  const bool latched = TickUntil([&] {
    if (ReplyNegative.load()) blink_ = static_cast<std::uint8_t>(blink_ ^ 1);
    return w->Model().link.NoComLatched != 0;
  });
  MotorCycleCount = savedCycles;
  ASSERT_TRUE(latched);
  EXPECT_EQ(test::Text(w, "Lv_status"), "NO SUPPORTED");
  EXPECT_EQ(w->Ledconnect->color(), QColor(Qt::red));
  // Latched: nothing more is asked.
  const std::size_t from = SentCount();
  for (int i = 0; i < 20; ++i) engine::Tick();
  EXPECT_EQ(FramesOf(0x3110, from), 0u);
  w->close();
  EXPECT_EQ(FramesOf(0x3110, from), 0u);
}

TEST_F(TuningWindowsOnBus, ASilentControllerLatchesNoComunicationAndTheWindowStopsAsking) {
  sim::ControllerConfig c = Tuning(sim::TuningSim{});
  c.faults.silentObjects.push_back({0x3111, 2});  // the window's first poll
  ASSERT_TRUE(Connect(c));
  TFSensAcq* w = FSensAcq;
  Open(w, Req::SensorTeaching, SensAcqHookOn);
  ASSERT_TRUE(TickBlinking([&] { return w->Model().link.NoComLatched != 0; }, false));
  EXPECT_EQ(test::Text(w, "Lv_status"), "NO COMUNICATION");
  EXPECT_EQ(w->Ledconnect->color(), QColor(Qt::red));
  const std::size_t from = SentCount();
  for (int i = 0; i < 20; ++i) engine::Tick();
  w->close();
  EXPECT_EQ(FramesOf(0x3111, from), 0u);
}

TEST_F(TuningWindowsOnBus, ClosingWhileAnotherOperationIsCurrentLeavesItAlone) {
  sim::TuningSim procedure;
  procedure.stepMs = 20;
  ASSERT_TRUE(Connect(Tuning(procedure)));
  Open(FMotorAcq, Req::MotorAutotuning, MotorAcqHookOn);
  ASSERT_TRUE(TickBlinking([] { return CurrentOperation.load() == Op::MotorAutotuning; }));
  // The sensor window asked too; its bit waits behind the motor's operation.
  Open(FSensAcq, Req::SensorTeaching, SensAcqHookOn);
  FSensAcq->close();
  EXPECT_EQ(CurrentOperation.load(), Op::MotorAutotuning);
  EXPECT_EQ(PendingRequests.load() & Req::SensorTeaching, 0u);
  ASSERT_TRUE(TickBlinking([] { return FMotorAcq->Model().link.ReplySeen != 0; }));
  EXPECT_EQ(test::Text(FMotorAcq, "Lv_status").find("NO "), std::string::npos);
}

TEST_F(TuningWindowsOnBus, ASensorRunThroughItsPhasesWithAngleTraceAndSavedBemf) {
  sim::TuningSim procedure;
  procedure.release = 45;
  procedure.stepMs = 20;
  procedure.channels = 3;
  ASSERT_TRUE(Connect(Tuning(procedure)));
  TFSensAcq* w = FSensAcq;
  Open(w, Req::SensorTeaching, SensAcqHookOn);
  ASSERT_TRUE(TickBlinking([&] { return test::Text(w, "Lv_release") == "45"; }));
  EXPECT_EQ(w->Model().ControllerRelease, 45);
  EXPECT_TRUE(w->b_verify->isVisible());
  EXPECT_FALSE(w->UpDownSPEED->isVisible());
  ASSERT_TRUE(TickBlinking([&] { return w->BGetBEMF->isEnabled() && !w->Chart1->isHidden(); }));

  test::Click(w, "B_enable");
  ASSERT_TRUE(TickBlinking([&] { return test::Text(w, "Lv_status") == "TERMINATED"; }));
  EXPECT_EQ(w->LedTerminated->color(), QColor(0x00, 0xFF, 0x00));
  // Which of phases 1-5 a poll caught depends on the pace; the end shows.
  EXPECT_TRUE(w->Images[4]->isVisible());
  EXPECT_GT(w->ProgressBarTOT->value(), 0);
  EXPECT_LE(w->ProgressBarTOT->value(), w->ProgressBarTOT->maximum());

  w->ParamControl->setCurrentIndex(1);
  test::Click(w, "BGetGraph");
  // Fast ticks: the requests run ahead of their replies, which must all land.
  ASSERT_TRUE(TickFastUntil([&] { return !w->Model().TraceActive && w->AngleLines[0]->count() == 360; }));
  for (int c = 0; c < 3; ++c) EXPECT_EQ(w->AngleLines[static_cast<std::size_t>(c)]->count(), 360) << c;
  EXPECT_EQ(w->AngleLines[3]->count(), 0);
  // Channel 2 starts a third of a turn on.
  EXPECT_NEAR(w->AngleLines[1]->at(0).y(), 120, 1);
  // However late the replies came, every point sits where its request asked:
  // channel c's ramp a third of a turn on per channel.
  EXPECT_TRUE(w->Model().AngleSeries[3].empty());
  for (std::size_t c = 0; c < 3; ++c) {
    ASSERT_EQ(w->Model().AngleSeries[c].size(), 360u) << c;
    for (const auto& [x, y] : w->Model().AngleSeries[c]) {
      const int expected = (x + 120 * static_cast<int>(c)) % 360;
      EXPECT_LE(std::abs(y - expected), 1) << "channel " << c << " x " << x;
    }
  }

  w->ParamControl->setCurrentIndex(2);
  test::Click(w, "BGetBEMF");
  ASSERT_TRUE(TickFastUntil([&] { return !w->Model().BemfActive && w->LineSeries12->count() == 1024; }));
  // Four periods of a sine over the 1024 samples.
  for (const auto& [x, y] : w->Model().BemfSeries)
    EXPECT_EQ(y, std::lround(1000.0 * std::sin(2.0 * std::numbers::pi * 4.0 * x / 1024.0))) << x;
  EXPECT_EQ(w->Model().link.NoComLatched, 0);
  test::WorkDir dir(false);
  test::Responder().QueueFile(dir / "bemf.txt");
  test::Click(w, "BSaveBEMF");
  const std::vector<std::string> lines = CrLfLines(ReadFile(dir / "bemf.txt"));
  ASSERT_EQ(lines.size(), 1024u);
  EXPECT_EQ(lines[0], "0;");
  EXPECT_EQ(lines[64], "1000;");
  EXPECT_EQ(lines[192], "-1000;");

  const std::size_t from = SentCount();
  w->close();
  // Teaching off, current set-point 1, the SPEED CL position 50 (the verify
  // controls are shown from release 41), gain 25.
  EXPECT_EQ(Trace(0x3111, from), std::vector<std::string>{"8=" + std::to_string(1 << 8 | 50 << 16 | 25 << 24)});
  EXPECT_EQ(CurrentOperation.load(), Op::None);

  // A verify run (from release 41): opened again, teaching off and verify
  // on in one command; the verify phase, then done with its picture.
  Open(w, Req::SensorTeaching, SensAcqHookOn);
  if (w->B_enable->isChecked()) test::Click(w, "B_enable");
  test::Click(w, "b_verify");
  const std::size_t verifyFrom = SentCount();
  ASSERT_TRUE(TickBlinking([&] { return w->Model().VerifyDone; }));
  const std::vector<std::string> written = Trace(0x3111, verifyFrom);
  const auto command = std::find_if(written.begin(), written.end(),
                                    [](const std::string& item) { return item.rfind("8=", 0) == 0; });
  ASSERT_NE(command, written.end());
  EXPECT_EQ(std::stoul(command->substr(2)) & 0xFF, 2u) << "verify without teaching";
  ASSERT_TRUE(TickBlinking([&] { return w->Images[5]->isVisible(); }));
  EXPECT_EQ(test::Text(w, "Lv_status"), "TERMINATED");
  EXPECT_TRUE(w->Panel7->isVisible());
  EXPECT_NE(test::Text(w, "LAngleError"), "N/A");
  w->close();
}

TEST_F(TuningWindowsOnBus, ATorqueWalkAnEditAndSave) {
  sim::TuningSim procedure;
  procedure.stepMs = 20;
  ASSERT_TRUE(Connect(Tuning(procedure)));
  TFTorqueMap* w = FTorqueMap;
  Open(w, Req::TorqueMap, TorqueMapHookOn);
  // The MTPA page reads its five points as it goes.
  ASSERT_TRUE(TickFastUntil([&] {
    for (int i = 0; i < 5; ++i)
      if (test::Text(w, ("Lgamma" + std::to_string(i)).c_str()).empty()) return false;
    return true;
  }));
  test::CheckLayout(w, "TorqueMapMtpaPage");

  // + held: one gamma step at once, then the point read back, and the next
  // step only after that answer (and the hold-off); released, no more.
  std::vector<std::string> gammaBefore;
  for (int i = 0; i < 5; ++i) gammaBefore.push_back(test::Text(w, ("Lgamma" + std::to_string(i)).c_str()));
  const std::size_t pressed = SentCount();
  auto steps = [&] {
    const std::vector<std::string> written = Trace(0x3110, pressed);
    return std::count(written.begin(), written.end(), "105=2");
  };
  w->BplusminusMouseDown(tuning::TorqueMapModel::Plus);
  ASSERT_TRUE(TickFastUntil([&] { return steps() == 2; }));
  w->BplusminusMouseUp(tuning::TorqueMapModel::Plus);
  const std::vector<std::string> held = Trace(0x3110, pressed);
  const auto first = std::find(held.begin(), held.end(), "105=2");
  const auto second = std::find(first + 1, held.end(), "105=2");
  EXPECT_NE(std::find(first, second, "102"), second) << "the point is read between two steps";
  const std::size_t released = SentCount();
  ASSERT_TRUE(TickFastUntil([&] {
    for (int i = 0; i < 5; ++i)
      if (test::Text(w, ("Lgamma" + std::to_string(i)).c_str()) != gammaBefore[static_cast<std::size_t>(i)])
        return SentCount() > released + 60;
    return false;
  }));
  const std::vector<std::string> after = Trace(0x3110, released);
  EXPECT_EQ(std::count(after.begin(), after.end(), "105=2"), 0);

  test::Click(w, "MapTorque");
  EXPECT_TRUE(w->TorqueGrid->isVisible());
  EXPECT_FALSE(w->PanelMtpa->isVisible());
  // The next pass of the read sequence switches the procedure to the map.
  const std::size_t switched = SentCount();
  ASSERT_TRUE(TickFastUntil([&] {
    const std::vector<std::string> written = Trace(0x3110, switched);
    return std::find(written.begin(), written.end(), "32=9") != written.end();
  }));
  test::Click(w, "Bupdate");
  // The walk starts where the MTPA page left the column (row 0), runs to
  // (9, 9) and reads (0, 0) once more at the end. (A read of the sequence
  // sent before the switch to the map may have put an MTPA answer there.)
  ASSERT_TRUE(TickFastUntil([&] {
    return !w->Model().WalkActive && !Cell(w->TorqueGrid, 10, 10).empty() && Cell(w->TorqueGrid, 1, 1) == "10";
  }));
  // Column c, row r holds 10 + 8 r + 3 c Nm.
  EXPECT_EQ(Cell(w->TorqueGrid, 1, 1), "10");
  EXPECT_EQ(Cell(w->TorqueGrid, 3, 4), "35");
  EXPECT_EQ(Cell(w->TorqueGrid, 10, 10), "109");

  // An edited cell is written and the map read again; either separator is
  // read, and a negative torque goes through whole.
  w->TorqueGrid->item(3, 4)->setText(QStringLiteral("-12,5"));
  ASSERT_TRUE(TickFastUntil([&] { return w->Model().EditState == 0 && !w->Model().WalkActive; }));
  w->TorqueGrid->item(3, 4)->setText(QString());
  w->Model().Cells[4][3].clear();
  test::Click(w, "Bupdate");
  ASSERT_TRUE(TickFastUntil([&] { return !w->Model().WalkActive && !Cell(w->TorqueGrid, 3, 4).empty(); }));
  EXPECT_EQ(Cell(w->TorqueGrid, 3, 4), "-12.5");
  test::CheckLayout(w, "TorqueMapGridPage");

  // A torque that is not a number is refused and nothing is sent.
  w->TorqueApplied->setText(QStringLiteral(",,"));
  test::Click(w, "BTorqueApplied");
  EXPECT_FALSE(test::Responder().MessageTexts().empty());
  EXPECT_TRUE(w->BTorqueApplied->isEnabled());

  test::Click(w, "Bsave");
  EXPECT_FALSE(w->Bsave->isEnabled());
  ASSERT_TRUE(TickFastUntil([&] { return w->Bsave->isEnabled(); }));
  EXPECT_EQ(w->Model().NoComLatched, 0);

  const std::size_t from = SentCount();
  w->close();
  EXPECT_EQ(Trace(0x3110, from), std::vector<std::string>{"32=0"});
}


// The cell walk against a controller that loses answers, or holds one back
// past the window's time-out, at the walk's first cell and in mid-walk, three
// reads in a row among them. Each answer lands inside the tick that asked for
// it (the withheld ones aside), so only the fault decides what the window
// sees. At the time-out the window asks for the same cell again and nothing
// else; an answer let go while the window waits out that read fills its own
// cell, and the walk ends with every cell showing its own value.
TEST_F(TuningWindowsOnBus, LostOrHeldCellAnswersAreAskedAgainAndFillOnlyTheirOwnCells) {
  sim::TuningSim procedure;
  procedure.stepMs = 20;
  ASSERT_TRUE(Connect(Tuning(procedure)));
  // The cell reads since the fault was set, counted as the node counts them,
  // and where each withheld one went out, with its column and row.
  int cellReads = 0;
  std::vector<int> withheldReads;
  struct Withheld {
    std::size_t sentAt;
    std::uint32_t cell;
  };
  std::vector<Withheld> withheld;
  AnswerWithinTheSendingTick([&](const CanFrame& f) {
    const bool cellRead = f.data[0] == 0x40 && f.data[1] == 0x10 && f.data[2] == 0x31 && f.data[3] == 0x66;
    if (!cellRead || std::find(withheldReads.begin(), withheldReads.end(), ++cellReads) == withheldReads.end())
      return false;
    withheld.push_back({SentCount(), static_cast<std::uint32_t>(f.data[4] | f.data[5] << 8)});
    return true;
  });
  TFTorqueMap* w = FTorqueMap;
  Open(w, Req::TorqueMap, TorqueMapHookOn);
  test::Click(w, "MapTorque");
  const std::size_t switched = SentCount();
  ASSERT_TRUE(TickFastUntil([&] {
    const std::vector<std::string> written = Trace(0x3110, switched);
    return std::find(written.begin(), written.end(), "32=9") != written.end();
  }));
  // A first walk ends at (0, 0): each walk after it starts at (1, 0).
  test::Click(w, "Bupdate");
  ASSERT_TRUE(TickFastUntil([&] { return !w->Model().WalkActive; }));

  struct Case {
    const char* what;
    // The node's cell reads whose answers are withheld, from 1; the walk's
    // first read is of cell (1, 0), and a withheld read is asked again next.
    std::vector<int> reads;
    bool held;
  };
  for (const Case& c : {Case{"first cell lost", {1}, false}, Case{"three reads in a row lost mid-walk", {4, 6, 8}, false},
                        Case{"first cell held", {1}, true}, Case{"mid-walk held", {4}, true}}) {
    SCOPED_TRACE(c.what);
    for (auto& column : w->Model().Cells)
      for (auto& cell : column) cell.clear();
    // No read of the sequence still out: the walk's reads are the next ones.
    ASSERT_TRUE(TickFastUntil([&] { return !w->Model().ReadInFlight(); }));
    sim::FaultSwitches faults;
    for (const int read : c.reads)
      ASSERT_TRUE(sim::ParseFault(std::string(c.held ? "hold_reply" : "lose_reply") + "=0x3110.102:" +
                                      std::to_string(read),
                                  faults, nullptr));
    simulator.SetFaults(node, faults);
    cellReads = 0;
    withheldReads = c.reads;
    withheld.clear();
    test::Click(w, "Bupdate");

    if (c.held) {
      // Asked again and answered: the held answer is let go while the window
      // waits for it.
      ASSERT_TRUE(TickFastUntil([&] { return w->Model().AwaitingOtherAnswers(); }));
      const std::uint64_t taken = SdoRepliesTaken();
      ASSERT_EQ(simulator.ReleaseHeldReplies(node), 1u);
      ASSERT_TRUE(WaitForRepliesTaken(taken + 1));
      WithheldAnswerCame();
    }
    ASSERT_TRUE(TickFastUntil([&] { return !w->Model().WalkActive; }));
    EXPECT_EQ(w->Model().NoComLatched, 0);
    EXPECT_EQ(cellReads, 100 + static_cast<int>(c.reads.size())) << "each cell once, (0, 0) last, and the resends";
    ASSERT_EQ(withheld.size(), c.reads.size());
    for (const Withheld& out : withheld) {
      std::vector<Sent> next;
      for (const Sent& s : SentRequests(out.sentAt))
        if (s.index == 0x3110) next.push_back(s);
      ASSERT_FALSE(next.empty());
      EXPECT_EQ(next.front().sub, 0x66) << "the next request asks for the same cell";
      EXPECT_EQ(next.front().data, out.cell);
    }
    // Column c, row r holds 10 + 8 r + 3 c Nm.
    for (int row = 0; row < 10; ++row)
      for (int column = 0; column < 10; ++column)
        EXPECT_EQ(Cell(w->TorqueGrid, row + 1, column + 1), std::to_string(10 + 8 * row + 3 * column))
            << "column " << column << ", row " << row;
  }
  simulator.SetFaults(node, {});
  w->close();
}

}  // namespace
