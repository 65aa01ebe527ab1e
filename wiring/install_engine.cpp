/*
 * Connects the connection engine to the windows. This covers the engine view that writes
 * main-window labels and the lamp, the parameter view for windows other than the parameter window,
 * the reply processor's display work posted to the UI thread, the CAN front end's seams, and the
 * main window's connect and node-list commands. It then installs each other window group. Every
 * hook finds its window through a global pointer at call time and skips windows that are absent.
 * Uninstall resets or nulls these hooks but keeps one that stops the main timer thread.
 */
#include "wiring/install_engine.h"

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <vector>

#include "core/access/access_rules.h"
#include "core/can/frame_log.h"
#include "core/can/front_end.h"
#include "core/can/front_end_seams.h"
#include "core/engine/connection_engine.h"
#include "core/engine/default_table_ops.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/main_globals.h"
#include "core/engine/node_scan.h"
#include "core/engine/parameter_operations.h"
#include "core/engine/parameter_view.h"
#include "core/engine/reply_processor.h"
#include "core/engine/window_requests.h"
#include "core/remote/remote_frames.h"
#include "core/windows/form7.h"
#include "core/windows/latency_form.h"
#include "core/windows/main_commands.h"
#include "core/windows/main_form.h"
#include "core/windows/main_housekeeping.h"
#include "core/windows/pass_form.h"
#include "core/windows/set_node_form.h"
#include "diagnostics/bus_tools/free_msg_form.h"
#include "diagnostics/bus_tools/monitor_canbus.h"
#include "diagnostics/bus_tools/reply_trace_form.h"
#include "diagnostics/service/alarm_form.h"
#include "diagnostics/tester/tester_form.h"
#include "foundation/config_file.h"
#include "foundation/language_texts.h"
#include "parameters/param_file_commands.h"
#include "parameters/param_form.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/led_indicator.h"
#include "platform/ui/ui_handoff.h"
#include "wiring/install_back_to_back.h"
#include "wiring/install_bench.h"
#include "wiring/install_canopen_panel.h"
#include "wiring/install_remote.h"
#include "wiring/install_remote_link.h"
#include "wiring/install_service_windows.h"
#include "wiring/install_tester.h"
#include "wiring/install_tuning_windows.h"
#include "wiring/kept_child.h"

namespace {

// These are children of other windows looked up by object name. Of is given the owning window at
// each use, and its result is checked for null before use.
wiring::KeptChild<QLabel> g_testAlarmLabel("AlSecLabel");
wiring::KeptChild<QLabel> g_logbookAlarmLabel("Log2Label");
wiring::KeptChild<QProgressBar> g_testerBar("ProgressRecTest");

// The other windows' alarm labels, blinking with the main window's.
std::vector<QLabel*> OtherAlarmLabels() {
  // The list can hold nulls when the parameter or test window is absent. SetAlarmLabelSource
  // receives this function at install.
  return {ParamForm ? ParamForm->AlSecLabel : nullptr, g_testAlarmLabel.Of(TestForm)};
}

void SetLabel(QLabel* label, const std::string& text) {
  // A null label is skipped, so callers can pass children of absent windows.
  if (label) label->setText(ui::ToQString(text));
}

// Maps each lamp to a pure RGB colour. A value outside the three named lamps falls through to red.
QColor LampColor(Lamp lamp) {
  switch (lamp) {
    case Lamp::Yellow: return QColor(0xFF, 0xFF, 0x00);
    case Lamp::Green: return QColor(0x00, 0xFF, 0x00);
    case Lamp::Red: return QColor(0xFF, 0x00, 0x00);
  }
  return Qt::red;
}

// Returns null when there is no main window or the button is not one of the four named ones, and
// the caller then skips setEnabled.
QToolButton* ProbeButtonOf(ProbeButton button) {
  if (!MainForm) return nullptr;
  switch (button) {
    case ProbeButton::MotorAcq: return MainForm->MotorAcq;
    case ProbeButton::SensAcq: return MainForm->SensAcq;
    case ProbeButton::FluxMap: return MainForm->FluxMap;
    case ProbeButton::RMenu: return MainForm->RMenu;
  }
  return nullptr;
}

void InstallView() {
  EngineView& v = EngineViewHooks();
  // Builds a setter from a member pointer. For example, &TMainForm::ConLabel yields a lambda that
  // reads MainForm at each call and writes the text to its ConLabel.
  auto mainLabel = [](QLabel* TMainForm::*member) {
    return [member](const std::string& text) {
      if (MainForm) SetLabel(MainForm->*member, text);
    };
  };
  v.ConLabel = mainLabel(&TMainForm::ConLabel);
  v.NameLabel = [](const std::string& text) {
    if (!MainForm) return;
    SetLabel(MainForm->NameLabel, text);
    // The font is fitted after the text is set, so the fit works on the new name.
    FitLabelFont(MainForm->NameLabel, 173);
  };
  v.NodeConLabel = mainLabel(&TMainForm::NodeConLabel);
  v.BatLabel = mainLabel(&TMainForm::BatLabel);
  v.ILabel = mainLabel(&TMainForm::ILabel);
  v.HLabel = mainLabel(&TMainForm::HLabel);
  // The alarm text goes to up to four labels. Each window is checked on its own, so a missing one
  // does not stop the rest.
  v.AlarmText = [](const std::string& text) {
    if (MainForm) SetLabel(MainForm->AlLabel, text);
    if (ParamForm) SetLabel(ParamForm->AlSecLabel, text);
    SetLabel(g_testAlarmLabel.Of(TestForm), text);
    SetLabel(g_logbookAlarmLabel.Of(AlarmForm), text);
  };
  v.SetLamp = [](Lamp lamp) {
    if (MainForm) MainForm->Ledconnect->setColor(LampColor(lamp));
  };
  v.EnableProbeButton = [](ProbeButton button, bool enable) {
    if (QToolButton* b = ProbeButtonOf(button)) b->setEnabled(enable);
  };
  v.EnablePdoMapping = [](bool enable) {
    if (MainForm) MainForm->cmdPdoMapping->setEnabled(enable);
  };
  v.DisableCustomerItem = [] {
    if (ParamForm) ParamForm->Customer->setEnabled(false);
  };
  v.HideParamBar = [] {
    if (ParamForm) ParamForm->ParamBar->hide();
  };
  v.ClearCommLabel = [] {
    if (ParamForm) SetLabel(ParamForm->CommLabel, {});
  };
  v.WarningBox = [](const std::string& text) { ui::MessageDlg(text, ui::MsgIcon::Warning, ui::Ok); };
  // Without Form7, the caption is prefixed. For example, caption "CAN" and text "timeout" are
  // shown as "CAN: timeout".
  v.MessageWindow = [](const std::string& text, const std::string& caption) {
    if (Form7)
      Form7->ShowError(text, caption);
    else
      ui::ShowInMessageWindow(caption + ": " + text);
  };
  // Any nonzero config value counts as true.
  v.CanOpenMode = [] { return Config.CanOpenMode != 0; };
  v.ForceRemoteProt = [] { return Config.ForceRemoteProt != 0; };
  v.NodeScanRunning = [] { return SetNodeForm && SetNodeForm->ScanRunning(); };
  v.AnyMenuEditable = [] { return AnyMenuEditable != 0; };
  v.RxTimer1 = [](bool on) {
    if (MainForm) MainForm->RxTimer1->SetEnabled(on);
  };
  v.RemoteRequestId = [] { return Access.Profile.RemoteRequestId; };
  v.Text = [](int row) { return ShownLanguageText(row); };
  v.SetEngineRunning = [](bool run) {
    if (MainTimerThread) MainTimerThread->SetRunning(run ? 1 : 0);
  };
  // Disconnecting goes through the front end's communication-error path.
  v.Disconnect = [] { CanFrontEnd::CommunicationError(1, 0); };
}

// What the parameter operations show outside the parameter window (the
// parameter window installs its own hooks).
void InstallParameterViewOfOtherWindows() {
  // Only four fields are set here, and uninstall nulls exactly these four, leaving the parameter
  // window's own hooks in place.
  ParameterView& p = ParameterViewHooks();
  p.LabelSN = [](const std::string& text) {
    if (MainForm) SetLabel(MainForm->LabelSN, text);
  };
  p.ShowPanelSN = [] {
    if (MainForm) MainForm->PanelSN->setVisible(true);
  };
  p.ErrorBox = [](const std::string& text) { ui::MessageDlg(text, ui::MsgIcon::Error, ui::Ok); };
  p.ResetPassWord = [] {
    if (PassForm) PassForm->ResetPassWord();
  };
}

// Display work of the reply processor, handed to the user-interface thread.
void InstallReplySeams() {
  ReplySeams& s = ReplyProcessorSeams();
  // The values are captured by copy because the posted lambda runs later on the UI thread. Without
  // the node window, a found node goes to NodeScan's list instead.
  s.ScanAnswer = [](std::uint8_t node, std::uint8_t subNode, std::uint8_t maker) {
    ui::PostToUi([node, subNode, maker] {
      if (SetNodeForm)
        SetNodeForm->AddFoundNode(maker, node, subNode);
      else
        NodeScan::AddFoundNode(maker, node, subNode);
    });
  };
  s.RemoteAcknowledged = [] {
    ui::PostToUi([] {
      if (MainForm) MainForm->TxTimer->SetEnabled(true);
    });
  };
  s.ParameterBarMaximum = [](std::int32_t max) {
    ui::PostToUi([max] {
      if (ParamForm) ParamForm->ParamBar->setMaximum(max);
    });
  };
  s.TesterBarMaximum = [](std::int32_t max) {
    ui::PostToUi([max] {
      if (auto* bar = g_testerBar.Of(TestForm)) bar->setMaximum(max);
    });
  };
}

// While connecting, the start commands and port selection are disabled and the stop commands
// enabled. The Freeze button follows the stop commands.
void SetConnectCommands(bool connecting) {
  if (!MainForm) return;
  MainForm->Start1->setEnabled(!connecting);
  MainForm->StartButton->setEnabled(!connecting);
  MainForm->ComPort1Button->setEnabled(!connecting);
  MainForm->Stop1->setEnabled(connecting);
  MainForm->StopButton->setEnabled(connecting);
  if (ParamForm) ParamForm->FreezeButton->setEnabled(connecting);
}

void StartFromMainWindow() {
  if (ParamForm) ParamForm->FreezeButton->setText("Freeze");
  // The reply identifier is reread from the access profile at each start, so a profile change
  // applies on the next connect.
  RemoteReplyIdentifier.store(Access.Profile.RemoteReplyId);
  // The engine is given a node chooser that runs the node window modally and succeeds only if a
  // node was selected, meaning SelectedNode is nonzero. The commands switch only when the start
  // returns true.
  const bool started = engine::StartConnection([] {
    commands::RunModal(SetNodeForm);
    return SelectedNode != 0;
  });
  if (started) SetConnectCommands(true);
}

}  // namespace

void InstallConnectionEngine() {
  InstallReplyProcessor();
  InstallReplySeams();
  InstallView();
  InstallParameterViewOfOtherWindows();
  engine::InstallParameterOperations();
  InstallRemoteProtocol();
  engine::InstallDefaultTableOperations();

  // These seams read their window pointers when called, so they work whichever windows exist at
  // that moment.
  CanFrontEnd::Seams& seams = CanFrontEnd::FrontEndSeams();
  seams.ControllerAddress = [] { return ControllerAddress.load(); };
  seams.StopMonitor = [] {
    if (MonitorCanbus) MonitorCanbus->StopMonitor();
  };
  seams.CloseTimerWindows = [] {
    if (FReplyTrace) FReplyTrace->FormClose(MainForm);
    if (FCanOpenFreeMsg) FCanOpenFreeMsg->FormClose(MainForm);
  };
  // Without the main window, an empty caption is returned.
  MonitorWindowHooks().MainCaption = [] { return MainForm ? ui::FromQString(MainForm->windowTitle()) : std::string(); };
  seams.StopMainTimerThread = [] {
    if (MainTimerThread) MainTimerThread->SetRunning(0);
  };
  // Forgetting a connection clears the parameter and tester data, then turns off the parameter
  // window's commands and grids only if that window has installed those hooks.
  seams.WindowsForgetConnection = [] {
    CancellaParametri();
    CancellaTester();
    // The parameter window's commands and grids go off with the connection.
    const ParameterView& p = ParameterViewHooks();
    if (p.KoPulsanti) p.KoPulsanti();
    if (p.KoGriglia) p.KoGriglia();
    // A remote File Save cut short gives the parameter window back.
    FinishFileSave(false);
    engine::WindowsForgetConnection();
  };

  // StartFromMainWindow captures nothing, so it is stored by address.
  commands::CommandHooks().StartConnection = &StartFromMainWindow;
  commands::CommandHooks().ResetNodeList = [] {
    if (SetNodeForm)
      SetNodeForm->Reset_Griglia();
    else
      NodeScan::Reset();
  };

  engine::InstallWindowOperations();
  engine::InstallFormatContext();
  InstallServiceWindows();
  InstallRemoteLink();
  InstallBackToBack();
  InstallCanOpenPanel();
  InstallBenchWindows();
  // The alarm label source reads the parameter and test windows through their globals each time it
  // is called.
  SetAlarmLabelSource(&OtherAlarmLabels);
  InstallTesterWindows();
  InstallTuningWindows();
}

void UninstallConnectionEngine() {
  SetElaboraCanHook(nullptr);
  // The reply seams and engine view are cleared whole by assigning default tables.
  ReplyProcessorSeams() = ReplySeams{};
  EngineViewHooks() = EngineView{};
  UninstallTesterWindows();
  UninstallRemoteLink();
  UninstallTuningWindows();
  UninstallRemoteProtocol();
  ParameterView& p = ParameterViewHooks();
  p.LabelSN = nullptr;
  p.ShowPanelSN = nullptr;
  p.ErrorBox = nullptr;
  p.ResetPassWord = nullptr;
  CanFrontEnd::Seams& seams = CanFrontEnd::FrontEndSeams();
  seams.ControllerAddress = nullptr;
  seams.WindowsForgetConnection = nullptr;
  seams.StopMonitor = nullptr;
  seams.CloseTimerWindows = nullptr;
  MonitorWindowHooks() = MonitorHooks{};
  // This seam is kept rather than nulled, so the front end can still stop the main timer thread
  // after the windows are unhooked.
  seams.StopMainTimerThread = [] {
    if (MainTimerThread) MainTimerThread->SetRunning(0);
  };
  commands::CommandHooks().StartConnection = nullptr;
  commands::CommandHooks().ResetNodeList = nullptr;
  engine::UninstallFormatContext();
  UninstallServiceWindows();
  UninstallBackToBack();
  UninstallCanOpenPanel();
  UninstallBenchWindows();
  // Clearing the source leaves no other windows' labels to blink with the main window's alarm.
  SetAlarmLabelSource(nullptr);
}
