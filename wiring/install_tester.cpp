#include "wiring/install_tester.h"

#include "wiring/install_service_windows.h"

#include <QLabel>

#include "core/engine/engine_records.h"
#include "core/remote/remote_transport.h"
#include "core/windows/main_form.h"
#include "diagnostics/tester_form.h"
#include "diagnostics/tester_hooks.h"
#include "diagnostics/language_appliers.h"
#include "parameters/language_appliers.h"
#include "parameters/print_command.h"
#include "platform/ui/cp1252.h"

void InstallTesterWindows() {
  TesterHooks& h = TesterWindowHooks();
  h.ControllerName = [] {
    std::string name = MainForm ? ui::FromQString(MainForm->NameLabel->text()) : std::string();
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
  };
  h.MainWindowWidth = [] { return MainForm ? MainForm->width() : 0; };
  h.ShowMainWindow = [] {
    if (MainForm) MainForm->setVisible(true);
  };
  h.PrintCommand = [](QObject* sender) { PcPrintClick(sender); };
  h.SetTextsTestForm = &SetTextsTestForm;
  h.SetTextsTestAdvanced = &SetTextsTestAdvanced;
  h.DescribeItem = &ItemDescription;
  PrintHooks().TesterRows = [] {
    return TestForm ? TestForm->PrintRows() : std::vector<std::array<std::string, 2>>{};
  };
  RecordSeams().TesterWindowReset = [] {
    if (TestForm) TestForm->ResetItemList();
  };
  RemoteViewHooks().StopTesterRecording = [] {
    if (TestForm) TestForm->Recorder().TesterRecording.store(0);
  };
}

void UninstallTesterWindows() {
  TesterWindowHooks() = TesterHooks{};
  PrintHooks().TesterRows = nullptr;
  RecordSeams().TesterWindowReset = nullptr;
  RemoteViewHooks().StopTesterRecording = nullptr;
}
