// Every window the main window opens, opened and closed as a user does, with
// "Multi Window" off and on: no window may leave the user without a window on
// screen, and none may keep the engine busy after it closed.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "bench/kv_bench_form.h"
#include "canopen/canopen_panel.h"
#include "core/access/access_rules.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/parameter_editing.h"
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
#include "parameters/value_dialogs.h"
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
    OpenByCommand(command, window);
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

// The program's top-level windows on screen, by name.
std::vector<std::string> ShownWindows() {
  std::vector<std::string> shown;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) shown.push_back(w->objectName().toStdString());
  std::sort(shown.begin(), shown.end());
  return shown;
}

class NumericDialogFromTheMenu : public WindowWalk {
 protected:
  test::Saved<std::array<MenuAccessPair, 15>> savedAccess_{MenuAccess};

  void SetUp() override {
    WindowWalk::SetUp();
    Own(FormChangeNumValue);
    ResetEngineRecordsForTesting();
    ResetParameterEditingForTesting();
    for (auto& m : MenuAccess) m = {true, true};
    SdoSession.store(1);
  }

  void TearDown() override {
    ResetParameterEditingForTesting();
    ResetEngineRecordsForTesting();
    WindowWalk::TearDown();
  }

  // One number on the first menu, as the engine leaves the list after a read.
  void LoadOneNumber() {
    const ParameterRecord r = commands_test::MaxSpeedNumber();
    {
      auto lock = RecordsLock();
      ParameterList = {r};
      ParameterCount = 1;
      ParameterListAllocated = 1;
    }
    MenuPresent.fill(0);
    MenuPresent[0] = 1;
    ParametersLoaded.store(1);
    ParamForm->ScriviParametri_corvan(false);
  }

  // A double click on the name of the first parameter, as the user gives it.
  void DoubleClickTheName() {
    ParamGrid* grid = ParamForm->Grids[0];
    QTableWidgetItem* name = grid->item(1, 0);
    ASSERT_NE(name, nullptr);
    test::DoubleClickAt(grid->viewport(), grid->visualItemRect(name).center());
    test::Pump();
  }

  static std::uint32_t ValueOfTheNumber() {
    auto lock = RecordsLock();
    return ParameterList.at(0).Value;
  }
};

// Opened from the parameter window the Parameter command opened, the numeric
// dialog is the one window on screen without Multi Window (beside the main
// window's strip with it), and it has the input; closing it brings the
// parameter window back, and the main window only as Multi Window keeps it.
TEST_F(NumericDialogFromTheMenu, StaysInSightAndGivesTheParameterWindowBackAlone) {
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "with Multi Window" : "without Multi Window");
    form->MultiWindows->setChecked(multi);
    OpenByCommand("Parameter", ParamForm);
    LoadOneNumber();

    DoubleClickTheName();
    ASSERT_TRUE(FormChangeNumValue->isVisible());
    EXPECT_EQ(test::Text(FormChangeNumValue, "lblNomeParametro"), "MAX SPEED");
    const std::vector<std::string> alone = {"FormChangeNumValue"};
    const std::vector<std::string> besideTheStrip = {"FormChangeNumValue", "MainForm"};
    EXPECT_EQ(ShownWindows(), multi ? besideTheStrip : alone);
    EXPECT_TRUE(test::WaitFor([] { return QApplication::activeWindow() == FormChangeNumValue; }));
    if (multi) {
      EXPECT_EQ(MainReduced, 1);
      EXPECT_FALSE(form->frameGeometry().intersects(FormChangeNumValue->frameGeometry()));
    }

    test::Click(FormChangeNumValue, "ExitButton");
    test::Pump();
    const std::vector<std::string> parameterWindow = {"ParamForm"};
    const std::vector<std::string> besideTheMain = {"MainForm", "ParamForm"};
    EXPECT_EQ(ShownWindows(), multi ? besideTheMain : parameterWindow);
    EXPECT_TRUE(test::WaitFor([] { return QApplication::activeWindow() == ParamForm; }));

    // The parameter window still closes back to the main window.
    ParamForm->close();
    test::Pump();
    EXPECT_TRUE(form->isVisible());
  }
}

// Opened again and again from there, each time closed another way, the
// dialog takes the typed value at every opening: typed straight after the
// double click, it replaces the start value, and Ok asks for its write.
TEST_F(NumericDialogFromTheMenu, TakesTheTypedValueAtEveryOpening) {
  enum class Closing { CloseButton, UndoThenTitleBar, EscapeKey };
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "with Multi Window" : "without Multi Window");
    form->MultiWindows->setChecked(multi);
    OpenByCommand("Parameter", ParamForm);
    LoadOneNumber();
    for (const auto& [typed, closing] : {std::pair<const char*, Closing>{"12", Closing::CloseButton},
                                         {"20", Closing::UndoThenTitleBar}, {"7", Closing::EscapeKey},
                                         {"65", Closing::CloseButton}}) {
      SCOPED_TRACE(typed);
      ASSERT_TRUE(test::WaitFor([] { return ParamForm->isVisible(); }));
      DoubleClickTheName();
      ASSERT_TRUE(FormChangeNumValue->isVisible());
      ASSERT_TRUE(test::WaitFor([] { return QApplication::activeWindow() == FormChangeNumValue; }));
      test::TypeInto(FormChangeNumValue, typed);
      test::ClickOn(FormChangeNumValue->OkParam);
      EXPECT_EQ(ValueOfTheNumber(), std::stoul(typed));
      EXPECT_EQ(CurrentOperation.load(), Op::WriteParameter);
      EXPECT_EQ(CurrentParameter.load(), 0);
      CurrentOperation.store(Op::None);  // as the engine leaves it once written
      switch (closing) {
        case Closing::CloseButton: test::ClickOn(FormChangeNumValue->ExitButton); break;
        case Closing::UndoThenTitleBar:
          test::ClickOn(FormChangeNumValue->CancelChange);
          test::CloseByWindowSystem(FormChangeNumValue);
          break;
        case Closing::EscapeKey: test::PressKeyIn(FormChangeNumValue, Qt::Key_Escape); break;
      }
      EXPECT_TRUE(test::WaitFor([] { return !FormChangeNumValue->isVisible(); }));
    }
    ParamForm->close();
    test::Pump();
    EXPECT_TRUE(form->isVisible());
  }
}

}  // namespace
