/*
 * Fills the remote protocol's RemoteView hooks with lambdas that reach the main, communication,
 * parameter, customer-default, trouble-viewer and hour-meter windows through their global
 * pointers. It also sets the command hook for trouble help, then installs the parameter-window
 * hooks. Lambdas that touch a window read its pointer at call time and skip the window while it is
 * null, so the hooks outlive re-created windows. Uninstall resets RemoteView to a default value
 * and clears the same command hook, so the two calls go as a pair.
 */
#include "wiring/install_remote.h"

#include <QCheckBox>
#include <QLabel>
#include <QToolButton>
#include <QWidget>
#include <cstdint>
#include <string>

#include "core/can/front_end.h"
#include "core/engine/engine_state.h"
#include "core/remote/remote_parameters.h"
#include "core/remote/remote_session.h"
#include "core/remote/remote_transport.h"
#include "core/windows/com_form.h"
#include "core/windows/form7.h"
#include "core/windows/main_commands.h"
#include "core/windows/main_form.h"
#include "core/windows/reconnect_form.h"
#include "diagnostics/bus_tools/viewtrb_form.h"
#include "diagnostics/service/motor_data_forms.h"
#include "foundation/config_file.h"
#include "foundation/default_table_model.h"
#include "parameters/customer_defaults_window.h"
#include "parameters/param_file_commands.h"
#include "parameters/param_form.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/keyboard_record.h"

namespace {

// A null label is skipped, so callers need not check that the panel's label exists.
void SetRemoteText(QLabel* label, const std::string& text) {
  if (label) label->setText(ui::ToQString(text));
}

void ShowRemoteReconnectPrompt() {
  if (FormReConnect) {
    // Over the main window it disables; while a function window stands in
    // for the hidden main window, over the window in use.
    FormReConnect->ShowOver(MainForm && MainForm->isVisible() ? MainForm : ui::WindowInUse());
  }
  // Disabled even when the prompt window is absent, so the main window stops taking input either
  // way.
  if (MainForm) MainForm->setEnabled(false);
}

}  // namespace

void InstallRemoteProtocol() {
  RemoteView& r = RemoteViewHooks();
  // The remote protocol switches the main window's timers through these; with no main window the
  // request is dropped and TxTimerOn reports false.
  r.TxTimer = [](bool on) {
    if (MainForm) MainForm->TxTimer->SetEnabled(on);
  };
  r.OutTimer = [](bool on) {
    if (MainForm) MainForm->OutTimer->SetEnabled(on);
  };
  r.TxTimerOn = [] { return MainForm && MainForm->TxTimer->Enabled(); };
  // Transmit and CommunicationError forward straight to the CAN front end with no window check.
  r.Transmit = [](const CanFrame& frame) { return CanFrontEnd::Transmit(0, frame); };
  r.CommunicationError = [](std::uint8_t level, CanResult code) { CanFrontEnd::CommunicationError(level, code); };
  // Keeps the config value and the checkbox in step; the config is written as 1 or 0 even when
  // ComForm is absent.
  r.RestoreForceRemoteProt = [](bool force) {
    Config.ForceRemoteProt = force ? 1 : 0;
    if (ComForm) ComForm->CForce_RP->setChecked(force);
  };
  r.ShowReconnectPrompt = &ShowRemoteReconnectPrompt;
  // ResetCustProt runs whether or not the window was open, but not when CustDef is null.
  r.CloseCustDef = [] {
    if (!CustDef) return;
    if (CustDef->isVisible()) CustDef->close();
    // The customer protocol read from the lost controller is no longer valid.
    CustDef->ResetCustProt();
  };
  r.ErrorBox = [](const std::string& text) { ui::MessageDlg(text, ui::MsgIcon::Error, ui::Ok); };
  r.TrbButtonVisible = [](bool visible) {
    if (MainForm) MainForm->TrbButton->setVisible(visible);
  };
  r.SelectTroubleFile = [](const std::string& name) {
    if (FViewtrbForm) FViewtrbForm->SelectTroubleFile(name);
  };
  // Alarm codes are one byte.
  r.FindAlarmHelp = [](std::int32_t code) {
    // Codes outside 0..255 give false without asking the viewer, so the cast to uint8_t never
    // truncates; 300 gives false rather than a lookup of 44.
    return FViewtrbForm && code >= 0 && code <= 0xFF && FViewtrbForm->FindAlarmHelp(static_cast<std::uint8_t>(code));
  };
  // True when there is no trouble viewer; when ShowTroubleHelp fails it returns false and the link
  // is not loaded.
  commands::CommandHooks().ShowTroubleHelp = [] {
    if (!FViewtrbForm) return true;
    if (!FViewtrbForm->ShowTroubleHelp()) return false;
    FViewtrbForm->LoadTroubleLink();
    return true;
  };
  // The text is always updated, but the panel is only made visible here when show is true and is
  // never hidden.
  r.SerialNumber = [](const std::string& text, bool show) {
    if (!MainForm) return;
    SetRemoteText(MainForm->LabelSN, text);
    if (show) MainForm->PanelSN->setVisible(true);
  };
  // Same pattern as the serial number: text always, panel visible only when show is true.
  r.ParamChecksum = [](const std::string& text, bool show) {
    if (!ParamForm) return;
    SetRemoteText(ParamForm->LabelChk, text);
    if (show) ParamForm->PanelChk->setVisible(true);
  };
  r.HourMeter2Shown = [](const std::string& text) {
    if (SetHmForm) SetHmForm->ShowReadValue(text);
  };
  r.CloseHourMeterWindow = [] {
    if (SetHmForm) SetHmForm->close();
  };
  // Written with an atomic store of 1.
  r.DefaultTableValid = [] { DefaultTableValid.store(1); };
  // Forwards only when the parameter file hooks have EnableGridControls set; otherwise the call is
  // dropped.
  r.EnableGridControls = [](bool enable) {
    if (const auto& gridControls = ParamFileHooks().EnableGridControls) gridControls(enable);
  };
  r.WriteParameterFileAfterDefaults = [] { FinishFileSave(true); };
  // Installing the remote protocol also installs the parameter-window hooks; uninstall takes them
  // out the same way.
  InstallRemoteParameterWindows();
}

void UninstallRemoteProtocol() {
  // Every hook in RemoteView goes back to its default value, including StopTesterRecording set by
  // the tester wiring.
  RemoteViewHooks() = RemoteView{};
  commands::CommandHooks().ShowTroubleHelp = nullptr;
  UninstallRemoteParameterWindows();
}
