// The path a user takes, end to end: the program's windows and connection
// engine installed as the entry installs them, a PEAK stand-in adapter on a
// private bus and the simulated controller in-process. Device, OK, Start, the
// node dialog's scan and OK connect; the engine runs on the main window's
// timer thread and is fed by the front end's receive thread.

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/project_entry.h"
#include "core/access/access_rules.h"
#include "foundation/client_profiles.h"
#include "core/can/frame_log.h"
#include "core/can/front_end.h"
#include "core/can/front_end_seams.h"
#include "core/can/front_end_testing.h"
#include "core/engine/connection_engine.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "wiring/install_engine.h"
#include "core/engine/node_scan.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "core/engine/request_secrets.h"
#include "core/remote/remote_frames.h"
#include "core/windows/com_form.h"
#include "core/windows/form7.h"
#include "core/windows/main_form.h"
#include "core/engine/main_globals.h"
#include "core/windows/set_node_form.h"
#include "foundation/config_file.h"
#include "foundation/language_texts.h"
#include "foundation/profile_data.h"
#include "foundation/text_file.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/led_indicator.h"
#include "platform/ui/ui_handoff.h"
#include "sim/simulator.h"
#include "tests/core/access/profile_fixture.h"
#include "tests/support/private_bus.h"
#include "tests/support/saved_state.h"
#include "tests/support/simulator_profiles.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace {

constexpr std::uint16_t kKey = 0x2BD1;
constexpr auto kDeadline = std::chrono::seconds(30);

ProfileData FixtureProfiles() { return test::SimulatorProfiles(kKey, "TEST", {0x5A, 0x17, 0xC3, 0x08}, "TSTW"); }

sim::ControllerConfig Controller() {
  sim::ControllerConfig c;
  c.name = "PATH TRACTION";
  c.node = 1;
  c.subNode = 0;
  c.addressing = sim::Addressing::Maker;
  c.bitRate = 500000;
  c.capabilities = 0x0010;
  c.nominalVoltage = 48;
  c.nominalCurrent = 300;
  c.hourMeter = 1234;
  c.alarm = 120;
  c.alarmTexts[120] = "MOTOR TEMPERATURE HIGH";
  return c;
}

// Frames the driver received from the bus (not its own), counted on the
// thread that received them.
std::atomic<std::uint32_t> g_receivedFrames{0};
std::atomic<bool> g_receivedOnUiThread{false};
std::thread::id g_uiThread;

void CountReceived(const CanFrame&, std::uint16_t kind, double) {
  if (kind & (MonitorFrameKind::Own | MonitorFrameKind::Error)) return;
  if (std::this_thread::get_id() == g_uiThread) g_receivedOnUiThread.store(true);
  g_receivedFrames.fetch_add(1);
}

// Answers a modal dialog from inside its own event loop: once it is visible
// and `ready` holds, `act` runs. At the deadline the dialog is rejected, so a
// failing test goes on to fail instead of hanging in the dialog.
class DialogAnswer {
 public:
  DialogAnswer(QDialog* dialog, std::function<bool()> ready, std::function<void()> act)
      : end_(std::chrono::steady_clock::now() + kDeadline) {
    QObject::connect(&timer_, &QTimer::timeout, [this, dialog, ready = std::move(ready), act = std::move(act)] {
      if (!dialog->isVisible()) return;
      if (ready()) {
        timer_.stop();
        answered_ = true;
        act();
      } else if (std::chrono::steady_clock::now() > end_) {
        timer_.stop();
        dialog->reject();
      }
    });
    timer_.start(10);
  }
  bool Answered() const { return answered_; }

 private:
  QTimer timer_;
  std::chrono::steady_clock::time_point end_;
  bool answered_ = false;
};

class ProgramConnects : public testing::Test {
 protected:
  void SetUp() override {
    g_uiThread = std::this_thread::get_id();
    g_receivedFrames = 0;
    g_receivedOnUiThread = false;
    CanFrontEnd::ResetForTesting();
    ResetEngineStateForTesting();
    ResetEngineRecordsForTesting();
    ResetReplyProcessorForTesting();
    ResetRequestBuilderForTesting();
    engine::ResetConnectionEngineForTesting();
    ResetRemoteFrames();
    NodeScan::Reset();
    SelectedNode = 0;
    SelectedSubNode = 0;
    SetFilesDirectoryProvider([path = dir.Path()] { return path; });
    // Read when the windows are made, never the one shipped beside the program.
    std::ofstream(dir / kProfileFileName, std::ios::binary) << test::ProfileFixtureFile();
    test::Responder().Clear();
  }

  void TearDown() override {
    // Whatever the test reached: the program's own shutdown order.
    ui::SetMessageWindowSink(nullptr);
    UninstallConnectionEngine();
    StopMainTimerThread();
    app::DestroyWindows(windows);
    simulator.Stop();
    CanFrontEnd::ResetForTesting();
    Profiles = savedProfiles_;
    Access.Reset();
    SetRequestSecrets(savedSecrets_);
    NodeScan::Reset();
    SelectedNode = 0;
    SelectedSubNode = 0;
    engine::ResetConnectionEngineForTesting();
    ResetReplyProcessorForTesting();
    ResetRequestBuilderForTesting();
    ResetEngineRecordsForTesting();
    ResetEngineStateForTesting();
    ResetRemoteFrames();
    SetFilesDirectoryProvider(nullptr);
    test::Responder().Clear();
  }

  // The entry's start: every window, the message window's sink, the engine,
  // the main window shown. The profile in force is then the test's own.
  void StartProgram() {
    app::CreateWindows(windows);
    InstallMessageWindowSink();
    InstallConnectionEngine();
    Profiles = FixtureProfiles();
    ApplyProfile(Access, Profiles, Access.AppliedProfile < 0 ? 0 : Access.AppliedProfile);
    MainForm->show();
    test::Pump();
  }

  std::string Main(const char* name) { return test::Text(MainForm, name); }

  bool Connected() {
    return Main("NameLabel") == "PATH TRACTION" && Main("NodeConLabel") == "1 . 0" && Main("BatLabel") == "48 V" &&
           Main("ILabel") == "300 A" && Main("HLabel") == "1234 h" && Main("AlLabel") == "MOTOR TEMPERATURE HIGH" &&
           Main("ConLabel") == ShownLanguageText(TxtConnected) + " SDO 2.0" &&
           MainForm->Ledconnect->color() == QColor(0x00, 0xFF, 0x00);
  }

  test::PrivateBus bus{"program"};
  test::WorkDir dir{false};
  sim::Simulator simulator;
  std::vector<QWidget*> windows;

 private:
  // Shared state the windows and the run change, put back afterwards.
  test::Saved<CanFrontEnd::Seams> seams_{CanFrontEnd::FrontEndSeams()};
  test::Saved<ProgramConfig> config_{Config};
  test::Saved<NextMsg> workingDirectory_{WorkingDirectory};
  test::Saved<std::array<std::string, kLanguageTextCount>> languageTexts_{LanguageTexts};
  test::Saved<bool> languageTextsLoaded_{LanguageTextsLoaded};
  test::Saved<std::uint8_t> longTimeout_{LongTimeout};
  ProfileData savedProfiles_ = Profiles;
  RequestSecrets savedSecrets_ = CurrentRequestSecrets();
};

TEST_F(ProgramConnects, DeviceOkStartOkConnectsToTheSimulatedController) {
  simulator.SetProfileData(FixtureProfiles());
  std::string error;
  const int node = simulator.AddController(Controller(), &error);
  ASSERT_GE(node, 0) << error;
  ASSERT_TRUE(simulator.Start(bus.Name(), &error)) << error;
  StartProgram();
  ASSERT_EQ(Main("ConLabel"), "NOT CONNECTED");
  test::Responder().Clear();  // the working directory has no language files

  // Device: the PEAK entry, its one instance, 500 kbit/s, the maker's addressing.
  {
    DialogAnswer ok(ComForm, [] { return true; }, [] {
      test::Click(ComForm, "RadioCom2");
      test::Click(ComForm, "ComDevice0");
      test::Click(ComForm, "Baudrate_group4");
      test::Click(ComForm, "canopen_group0");
      test::Click(ComForm, "OKButton");
    });
    test::Click(MainForm, "ComPort1Button");
    ASSERT_TRUE(ok.Answered());
  }
  EXPECT_FALSE(ComForm->isVisible());
  ASSERT_EQ(CanFrontEnd::AdapterOpen.load(), 1) << testing::PrintToString(test::Responder().MessageTexts());
  EXPECT_EQ(CanFrontEnd::CurrentAdapterKind.load(), AdapterKind::Peak);
  EXPECT_EQ(BitRateOfIndex(CanFrontEnd::AdapterArgs.bitRate), 500000u);
  CanMonitor::SetStoreHook(&CountReceived);

  // Start: the node dialog scans and lists the controller, filled in; OK.
  std::string listed, typedNode;
  {
    DialogAnswer ok(
        SetNodeForm,
        [&] {
          listed = SetNodeForm->WrapGrid1->item(0, 0)->text().toStdString();
          return listed.rfind("NODE  1.0", 0) == 0;
        },
        [&] {
          typedNode = test::Text(SetNodeForm, "Edit1Node");
          test::Click(SetNodeForm, "BitBtn1");
        });
    test::Click(MainForm, "StartButton");
    ASSERT_TRUE(ok.Answered()) << "the node dialog listed nothing; first row: '" << listed << "'";
  }
  EXPECT_FALSE(SetNodeForm->isVisible());
  EXPECT_EQ(typedNode, "1");
  EXPECT_EQ(SelectedNode, 1);
  EXPECT_EQ(SelectedSubNode, 0);
  EXPECT_EQ(SetNodeForm->LedIsKovo[0]->color(), QColor(Qt::green));

  // The engine on the timer thread identifies the controller.
  const bool connected = test::WaitFor([&] { return Connected(); }, kDeadline);
  ASSERT_TRUE(connected) << "name '" << Main("NameLabel") << "' node '" << Main("NodeConLabel") << "' battery '"
                         << Main("BatLabel") << "' current '" << Main("ILabel") << "' hours '" << Main("HLabel")
                         << "' alarm '" << Main("AlLabel") << "' state '" << Main("ConLabel") << "'";
  EXPECT_TRUE(ControllerConnected.load());
  EXPECT_TRUE(MainTimerThread && MainTimerThread->Running.load());
  EXPECT_GE(simulator.State(node).grantedLevel, 0);
  // The front end's receive thread took the controller's answers off the bus.
  EXPECT_GE(g_receivedFrames.load(), 10u);
  EXPECT_FALSE(g_receivedOnUiThread.load());
  EXPECT_TRUE(MainForm->StopButton->isEnabled());
  EXPECT_FALSE(MainForm->StartButton->isEnabled());

  // Stop: the goodbye frame ends the controller's session, the engine stops.
  const std::uint32_t sessionsBefore = simulator.State(node).sessionsEnded;
  test::Click(MainForm, "StopButton");
  EXPECT_TRUE(test::WaitFor([&] { return simulator.State(node).sessionsEnded > sessionsBefore; }, kDeadline));
  EXPECT_TRUE(test::WaitFor([] { return !MainTimerThread || !MainTimerThread->Running.load(); }, kDeadline));
  EXPECT_FALSE(ControllerConnected.load());
  EXPECT_EQ(Main("ConLabel"), ShownLanguageText(TxtNotConnected));
  EXPECT_TRUE(MainForm->StartButton->isEnabled());

  // Exit: adapter closed, timer thread gone, every window hidden.
  test::Click(MainForm, "ExitButton");
  EXPECT_TRUE(test::WaitFor([] { return CanFrontEnd::AdapterOpen.load() == 0; }, kDeadline));
  EXPECT_EQ(MainTimerThread, nullptr);
  for (QWidget* w : windows) EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
  EXPECT_TRUE(test::Responder().MessageTexts().empty())
      << testing::PrintToString(test::Responder().MessageTexts());
}

}  // namespace
