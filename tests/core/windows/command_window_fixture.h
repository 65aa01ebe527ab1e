#pragma once
// The main window with the function windows its commands open, over a private
// virtual bus and the stand-in vendor libraries; modal windows are recorded
// instead of run.

#include <QHostAddress>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "core/access/access_rules.h"
#include "core/engine/engine_state.h"
#include "core/engine/main_globals.h"
#include "core/windows/com_form.h"
#include "core/windows/form7.h"
#include "core/windows/main_commands.h"
#include "core/windows/main_form.h"
#include "diagnostics/pc_link/link_sockets.h"
#include "diagnostics/pc_link/remote_link_form.h"
#include "diagnostics/service/alarm_form.h"
#include "diagnostics/service/cell_forms.h"
#include "diagnostics/service/motor_data_forms.h"
#include "diagnostics/service/rmenu_form.h"
#include "diagnostics/service/vacc_form.h"
#include "diagnostics/tester/tester_form.h"
#include "foundation/config_file.h"
#include "foundation/language_texts.h"
#include "foundation/parameter_record.h"
#include "foundation/text_file.h"
#include "parameters/param_form.h"
#include "tests/core/drivers/stand_in_fixture.h"
#include "tests/support/saved_state.h"
#include "tests/support/work_dir.h"
#include "tuning/motor_acq_form.h"
#include "tuning/sensor_acq_form.h"
#include "tuning/torque_map_form.h"
#include "wiring/window_directory_install.h"

namespace commands_test {

// The link window's sockets on loopback and on ports free now, never the
// link's own ports on every interface.
inline void LinkWindowOnLoopback() {
  LinkSocketOptions loopback;
  loopback.localAddress = QHostAddress::LocalHost;
  loopback.udpPort = loopback.remoteUdpPort = loopback.tcpPort = 0;
  FRemoteConnection->SetSocketOptions(loopback);
}

// A number parameter of the first menu, as a read of the list leaves it.
inline ParameterRecord MaxSpeedNumber() {
  ParameterRecord r;
  r.MenuCode = 4;
  r.Kind = ParamKind::Number;
  r.Name = "MAX SPEED";
  r.Value = 10;
  r.Max = 100;
  r.Class = 0x53;
  r.Scale = 255;
  r.ValueText = "10";
  return r;
}

class CommandWindows : public stand_in::DriverEndToEnd {
 protected:
  void SetUp() override {
    DriverEndToEnd::SetUp();
    ResetEngineStateForTesting();
    Config = ProgramConfig{};
    LongTimeout = 0;
    AdapterDetached = 0;
    MainReduced = 0;
    // No language loaded: the windows show their built-in English texts.
    LanguageTexts.fill("");
    LanguageTextsLoaded = false;
    commands::CommandHooks() = commands::Hooks{};
    InstallWindowDirectory();
    commands::SetModalRunner([this](QWidget* window) { modal.push_back(window->objectName()); });

    form = std::make_unique<TMainForm>();
    MainForm = form.get();
    WorkingDirectory.Text = dir.Path().string();
    SetFilesDirectoryProvider([path = dir.Path()] { return path; });
    ASSERT_TRUE(ScriviCfg());  // a complete configuration file to read back

    Own(ParamForm);
    Own(TestForm);
    Own(AlarmForm);
    Own(PVaccForm);
    Own(MDataForm);
    Own(RamForm);
    Own(E2pForm);
    Own(SetHmForm);
    Own(FMotorAcq);
    Own(FSensAcq);
    Own(FTorqueMap);
    Own(FrmRMenu);
    Own(ComForm);
    form->show();
    test::Pump();
    test::Responder().Clear();
  }

  void TearDown() override {
    windows.clear();
    for (auto reset : resets) reset();
    resets.clear();
    MainForm = nullptr;
    form.reset();
    StopMainTimerThread();
    commands::SetModalRunner(nullptr);
    commands::CommandHooks() = commands::Hooks{};
    UninstallWindowDirectory();
    ResetEngineStateForTesting();
    Config = ProgramConfig{};
    LongTimeout = 0;
    AdapterDetached = 0;
    // The client-connection window selects a profile: the next test starts
    // without one, as the program does.
    Access.Reset();
    SetFilesDirectoryProvider(nullptr);
    DriverEndToEnd::TearDown();
  }

  // Creates a window for its global pointer, forgotten again after the test.
  template <typename T>
  void Own(T*& pointer) {
    auto window = std::make_unique<T>();
    pointer = window.get();
    windows.push_back(std::move(window));
    resets.push_back([&pointer] { pointer = nullptr; });
  }

  // Connected to an idle controller doing `operation`.
  static void Connected(OperationCode operation = Op::None) {
    ControllerConnected.store(1);
    CurrentOperation.store(operation);
  }

  // Opens `window` by `command` on the main window, connected and idle.
  void OpenByCommand(const char* command, QWidget* window) {
    Connected();
    PendingRequests.store(0);
    test::Click(form.get(), command);
    test::Pump();
    ASSERT_TRUE(window->isVisible()) << command;
  }

  // Opens a PEAK adapter at 500 kbit/s as the device dialog does.
  void OpenPeak() {
    Config.DeviceIndex = 2;
    Config.ComDeviceIndex = 0;
    Config.BitRateIndex = 4;
    ComForm->show();
    ComForm->OKButtonClick();
    ASSERT_EQ(CanFrontEnd::AdapterOpen.load(), 1);
    test::Responder().Clear();
  }

  // Shared state the windows change, put back after each test.
  test::Saved<NextMsg> workingDirectory_{WorkingDirectory};
  test::Saved<TForm7*> messageWindow_{Form7};
  test::Saved<std::array<std::string, kLanguageTextCount>> languageTexts_{LanguageTexts};
  test::Saved<bool> languageTextsLoaded_{LanguageTextsLoaded};
  // The client-connection window applies a profile when it is created.
  test::Saved<ClientProfile> profile_{Access.Profile};
  test::Saved<int> appliedProfile_{Access.AppliedProfile};
  test::WorkDir dir{false};
  std::unique_ptr<TMainForm> form;
  std::vector<std::unique_ptr<QWidget>> windows;
  std::vector<std::function<void()>> resets;
  std::vector<QString> modal;  // object names of the windows run modally
};

}  // namespace commands_test
