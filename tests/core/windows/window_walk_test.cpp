// Every window the main window opens, opened and closed as a user does, with
// "Multi Window" off and on: no window may leave the user without a window on
// screen, and none may keep the engine busy after it closed.

#include <gtest/gtest.h>

#include <QAction>
#include <QWidget>
#include <string>
#include <utility>

#include "bench/kv_bench_form.h"
#include "canopen/canopen_panel.h"
#include "core/engine/engine_state.h"
#include "core/engine/window_requests.h"
#include "core/windows/client_connection_form.h"
#include "core/windows/latency_form.h"
#include "diagnostics/bus_tools/monitor_canbus.h"
#include "diagnostics/bus_tools/reply_trace_form.h"
#include "diagnostics/firmware/check_updates_form.h"
#include "diagnostics/pc_link/remote_link_form.h"
#include "diagnostics/service/alarm_form.h"
#include "diagnostics/service/cell_forms.h"
#include "diagnostics/service/motor_data_forms.h"
#include "diagnostics/service/rmenu_form.h"
#include "diagnostics/service/vacc_form.h"
#include "diagnostics/tester/tester_form.h"
#include "parameters/param_form.h"
#include "tests/core/windows/command_window_fixture.h"
#include "tests/support/window_test.h"
#include "tuning/motor_acq_form.h"
#include "tuning/sensor_acq_form.h"
#include "tuning/torque_map_form.h"

namespace {

using commands_test::CommandWindows;

// What the parameter window asks once when it opens and when it closes.
constexpr RequestBit kParameterWindowReads = Req::ReadParameterChecksum | Req::EndParameterEditing;

class WindowWalk : public CommandWindows {
 protected:
  void SetUp() override {
    CommandWindows::SetUp();
    Own(MonitorCanbus);
    Own(FClientConnection);
    Own(FRemoteConnection);
    Own(FCheckUpdates);
    Own(FLatencyTask);
    Own(FCanOpen);
    Own(FReplyTrace);
    Own(FKvBench);
    // Buttons that the access level shows.
    for (const char* name : {"MotorAcq", "SensAcq", "FluxMap", "RMenu", "KvBackToBack", "cmdPdoMapping", "TrbButton",
                             "CanControl", "ReplyTrace"}) {
      QWidget* button = test::Find(form.get(), name);
      button->setVisible(true);
      button->setEnabled(true);
    }
  }

  // Opens `command`'s window and closes it again, connected and idle.
  void OpenAndClose(const char* command, QWidget* window) {
    ControllerConnected.store(1);
    CurrentOperation.store(Op::None);
    PendingRequests.store(0);
    test::Click(form.get(), command);
    test::Pump();
    ASSERT_TRUE(window->isVisible());
    const bool mainShown = form->isVisible();
    // The engine takes a waiting request as it does when idle.
    const OperationCode asked = CurrentOperation.load();
    for (OperationCode code : {Op::MotorAutotuning, Op::SensorTeaching, Op::TorqueMap, Op::RemoteCalibrationMenu})
      if (PendingRequests.load() & RequestBitOf(code)) {
        PendingRequests.fetch_and(~RequestBitOf(code));
        CurrentOperation.store(code);
      }
    window->close();
    test::Pump();
    EXPECT_TRUE(form->isVisible()) << "the main window was " << (mainShown ? "shown" : "hidden");
    EXPECT_EQ(CurrentOperation.load(), Op::None) << "asked for " << int(asked);
    EXPECT_EQ(PendingRequests.load() & ~kParameterWindowReads, 0u);
  }

  // The parameter, tester and logbook commands find the engine free.
  void CommandsStillWork() {
    ControllerConnected.store(1);  // restarting the adapter (CAN module) drops the connection
    PendingRequests.store(0);
    for (auto [command, window] : {std::pair<const char*, QWidget*>{"Parameter", ParamForm},
                                   {"PcTest", TestForm}, {"AlLog", AlarmForm}}) {
      SCOPED_TRACE(command);
      test::Click(form.get(), command);
      EXPECT_TRUE(window->isVisible());
      window->close();
      test::Pump();
      EXPECT_TRUE(form->isVisible());
      EXPECT_EQ(CurrentOperation.load(), Op::None);
    }
    EXPECT_EQ(PendingRequests.load() & ~kParameterWindowReads, 0u);
  }
};

TEST_F(WindowWalk, EveryWindowClosesBackToTheMainWindowAndFreesTheEngine) {
  const std::pair<const char*, QWidget*> windows[] = {
      {"Parameter", ParamForm},        {"PcTest", TestForm},        {"AlLog", AlarmForm},
      {"ProgVacc", PVaccForm},         {"MotorData", MDataForm},    {"MonitorCanbus1", MonitorCanbus},
      {"RamFun", RamForm},             {"EepFun", E2pForm},         {"SetExtraHm", SetHmForm},
      {"Client", FClientConnection},   {"RemoteControl", FRemoteConnection},
      {"CheckForUpdates1", FCheckUpdates}, {"LatencyTask1", FLatencyTask},
      {"MotorAcq", FMotorAcq},         {"SensAcq", FSensAcq},       {"FluxMap", FTorqueMap},
      {"RMenu", FrmRMenu},             {"CanControl", FCanOpen},    {"ReplyTrace", FReplyTrace},
      {"KvBackToBack", FKvBench},
  };
  for (bool multi : {false, true}) {
    form->MultiWindows->setChecked(multi);
    for (const auto& [command, window] : windows) {
      SCOPED_TRACE(std::string(command) + (multi ? " with Multi Window" : ""));
      OpenAndClose(command, window);
      CommandsStillWork();
    }
  }
}

// Windows run modally hide the main window while they run and give it back.
TEST_F(WindowWalk, ModalWindowsGiveTheMainWindowBack) {
  for (const char* command : {"DwlDef", "cmdPdoMapping", "TrbButton", "Password1", "ChangePwd", "Language",
                              "SetNode1"}) {
    SCOPED_TRACE(command);
    ControllerConnected.store(1);
    CurrentOperation.store(Op::None);
    test::Click(form.get(), command);
    test::Pump();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(CurrentOperation.load(), Op::None);
    CommandsStillWork();
  }
}

// Windows as the main window opens them.
TEST_F(WindowWalk, FunctionWindowsAreLaidOut) {
  ControllerConnected.store(1);
  for (auto [command, window] : {std::pair<const char*, QWidget*>{"PcTest", TestForm}, {"AlLog", AlarmForm},
                                 {"EepFun", E2pForm}, {"LatencyTask1", FLatencyTask}, {"Client", FClientConnection},
                                 {"Parameter", ParamForm}}) {
    CurrentOperation.store(Op::None);
    test::Click(form.get(), command);
    test::Pump();
    test::CheckLayout(window, std::string("Opened") + command);
    window->close();
  }
}

}  // namespace
