// The main window's commands: menus, toolbar and buttons. Each command checks
// its gate (main_commands_gates.h) first; a closed gate means nothing happens
// and nothing is shown. The commands talk to the connection engine only
// through CurrentOperation, PendingRequests and the reply hooks.

#include "core/windows/main_commands.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include "core/can/front_end.h"
#include "core/can/front_end_seams.h"
#include "core/engine/engine_state.h"
#include "core/engine/main_commands_gates.h"
#include "core/engine/main_globals.h"
#include "core/windows/change_form.h"
#include "core/windows/client_connection_form.h"
#include "core/windows/com_form.h"
#include "core/windows/lang_form.h"
#include "core/windows/latency_form.h"
#include "core/windows/main_form.h"
#include "core/windows/pass_form.h"
#include "core/windows/set_node_form.h"
#include "core/windows/window_closing.h"
#include "core/windows/window_directory.h"
#include "foundation/config_file.h"
#include "foundation/language_texts.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/keyboard_record.h"
#include "platform/ui/led_indicator.h"

// Other folders' windows, by the names of their global pointers.
using namespace windows::opened;

namespace commands {

namespace {

// The runner starts empty, which makes RunModal use RunModalForReal. SetModalRunner swaps in
// another way to show every modal window.
ModalRunner g_modalRunner;

// Quits a local event loop when the window it watches hides.
class HideWatcher : public QObject {
 public:
  // Making the watcher a child of the window means it is destroyed with the window. The event
  // filter is installed on that same window.
  HideWatcher(QWidget* window, QEventLoop* loop) : QObject(window), loop_(loop) { window->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Returning false lets the Hide event still reach the window.
    if (event->type() == QEvent::Hide && watched == parent()) loop_->quit();
    return false;
  }

 private:
  QEventLoop* loop_;
};

// A QDialog runs its own exec loop. Any other widget is made application-modal and waits in a
// local loop that ends when the widget hides.
void RunModalForReal(QWidget* window) {
  if (auto* dialog = qobject_cast<QDialog*>(window)) {
    dialog->exec();
    return;
  }
  QEventLoop loop;
  auto* watcher = new HideWatcher(window, &loop);
  window->setWindowModality(Qt::ApplicationModal);
  window->show();
  // If the window is not visible after show(), its Hide has already passed. A loop started now
  // would never quit, so it is skipped.
  if (window->isVisible()) loop.exec();
  // Modality is reset so that a later plain Show of the same window opens it non-modal.
  window->setWindowModality(Qt::NonModal);
  // The watcher is deleted here because the loop it points to dies when this function returns.
  // Otherwise a later Hide would call quit on a destroyed loop.
  delete watcher;
}

}  // namespace

// A function-local static created on first use. Its fields stay empty until someone assigns them,
// and each caller checks a hook before calling it.
Hooks& CommandHooks() {
  static Hooks hooks;
  return hooks;
}

void SetModalRunner(ModalRunner runner) { g_modalRunner = std::move(runner); }

// A null window is ignored, so an entry whose global pointer is still null does nothing.
void RunModal(QWidget* window) {
  if (!window) return;
  if (g_modalRunner)
    g_modalRunner(window);
  else
    RunModalForReal(window);
}

}  // namespace commands

namespace {

using commands::CommandHooks;
using commands::RunModal;

// Gate inputs are read fresh on every call, so a gate always reflects the engine's state at the
// moment of the click.
bool Gate(GatedCommand command) { return GateOpen(command, CurrentGateInputs()); }

template <typename T>
T* ChildOf(QWidget* window, const char* name) {
  // Looks the child up by its exact object name and returns null when the window itself is null.
  return window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

// Shows a window; one already open, chosen again, comes on top with the
// keyboard as it did when it opened, where it may lie behind others now.
void Show(QWidget* window) {
  if (!window) return;
  if (!window->isVisible()) {
    window->show();
    return;
  }
  // Clears only the minimized bit, so a window that was maximized before being minimized comes
  // back maximized.
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  ui::GiveKeyboardTo(window);
}

// The parameter window's "Customer Default" item shows only for controllers
// with customer defaults, when the customer-defaults window lets this user in.
void ShowCustomerItem() {
  QAction* customer = ChildOf<QAction>(ParamForm, "Customer");
  if (!customer) return;
  // The item is hidden first, so each call decides its visibility anew.
  customer->setVisible(false);
  const std::uint16_t capability = CapabilityWord.load();
  // Both capability bits are required: 0xA0 passes, while 0x20 or 0x80 alone fails.
  const bool supported = (capability & 0x20) && (capability & 0x80);
  const auto& allowed = CommandHooks().CustomerDefaultsAllowed;
  if (supported && CustDef && allowed && allowed()) customer->setVisible(true);
}

// The logbook's header row: "ID", alarm name, repetitions, temperature, hour.
void WriteLogbookHeader() {
  auto* grid = ChildOf<QTableWidget>(AlarmForm, "LogGrid");
  if (!grid) return;
  // The grid only grows here. A logbook that already has more columns or rows keeps them.
  if (grid->columnCount() < 5) grid->setColumnCount(5);
  if (grid->rowCount() < 1) grid->setRowCount(1);
  const std::string texts[] = {"ID", ShownLanguageText(TxtAlarmName), ShownLanguageText(TxtRepetitions), ShownLanguageText(TxtTemperature),
                               ShownLanguageText(TxtHour)};
  for (int column = 0; column < 5; ++column) {
    QTableWidgetItem* item = grid->item(0, column);
    // Missing items in row 0 are created, so the header can be written into an empty grid.
    if (!item) {
      item = new QTableWidgetItem;
      grid->setItem(0, column, item);
    }
    item->setText(ui::ToQString(texts[column]));
  }
}

void EnableChild(QWidget* window, const char* name) {
  if (QWidget* control = ChildOf<QWidget>(window, name)) control->setEnabled(true);
}

}  // namespace

void TMainForm::ConnectCommands() {
  // The member-function pointer is captured by value, so each connection calls its own handler on
  // this window.
  auto onAction = [this](QAction* action, void (TMainForm::*handler)()) {
    connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
  };
  auto onButton = [this](QAbstractButton* button, void (TMainForm::*handler)()) {
    connect(button, &QAbstractButton::clicked, this, [this, handler] { (this->*handler)(); });
  };
  // Exit and Contents are connected where the menu is built.
  onAction(Apri1, &TMainForm::Apri1Click);
  onButton(Apri1Button, &TMainForm::Apri1Click);
  onAction(Save1, &TMainForm::Save1Click);
  onButton(Save1Button, &TMainForm::Save1Click);
  onAction(Print1, &TMainForm::Print1Click);
  onAction(ComPort1, &TMainForm::MostraImpostazioniCAN);
  onButton(ComPort1Button, &TMainForm::MostraImpostazioniCAN);
  onButton(StaccaDevice, &TMainForm::StaccaDeviceClick);
  onAction(Password1, &TMainForm::Password1Click);
  onButton(Password1Button, &TMainForm::Password1Click);
  onAction(ChangePwd, &TMainForm::ChangePwdClick);
  onAction(Language, &TMainForm::LanguageClick);
  onAction(LatencyTask1, &TMainForm::LatencyTask1Click);
  onAction(SetNode1, &TMainForm::SetNode1Click);
  onButton(SetNodeButton, &TMainForm::SetNode1Click);
  onAction(Start1, &TMainForm::Start1Click);
  onButton(StartButton, &TMainForm::Start1Click);
  onAction(Stop1, &TMainForm::Stop1Click);
  onButton(StopButton, &TMainForm::Stop1Click);
  onAction(Parameter, &TMainForm::ParameterClick);
  onButton(ParameterButton, &TMainForm::ParameterClick);
  onAction(PcTest, &TMainForm::PcTestClick);
  onButton(PcTestButton, &TMainForm::PcTestClick);
  onAction(AlLog, &TMainForm::AlLogClick);
  onButton(AlLogButton, &TMainForm::AlLogClick);
  onAction(DwlDef, &TMainForm::DwlDefClick);
  onAction(ProgVacc, &TMainForm::ProgVaccClick);
  onAction(MotorData, &TMainForm::MotorDataClick);
  onAction(MonitorCanbus1, &TMainForm::MonitorCanbus1Click);
  onAction(RamFun, &TMainForm::RamFunClick);
  onAction(EepFun, &TMainForm::EepFunClick);
  onAction(SetExtraHm, &TMainForm::SetExtraHmClick);
  onAction(Client, &TMainForm::ClientClick);
  onAction(RemoteControl, &TMainForm::RemoteControlClick);
  onAction(CheckForUpdates1, &TMainForm::CheckForUpdates1Click);
  onButton(MotorAcq, &TMainForm::MotorAcqClick);
  onButton(SensAcq, &TMainForm::SensAcqClick);
  onButton(FluxMap, &TMainForm::FluxMapClick);
  onButton(RMenu, &TMainForm::RMenuClick);
  onButton(cmdPdoMapping, &TMainForm::cmdPdoMappingClick);
  onButton(CanControl, &TMainForm::CanControlClick);
  onButton(SwDownload, &TMainForm::SwDownloadClick);
  onButton(ReplyTrace, &TMainForm::ReplyTraceClick);
  onButton(KvBackToBack, &TMainForm::KvBackToBackClick);
  KvBackToBack->setToolTip("Flux Acquisition");  // the bench button carries this hint in the design
  onButton(TrbButton, &TMainForm::TrbButtonClick);
  // The front-end seams are installed last. Each call to ConnectCommands replaces them with
  // lambdas bound to this window.
  InstallFrontEndSeams();
}

// What the CAN front end does to the main window and the engine's data when
// a connection or an adapter stops.
void TMainForm::InstallFrontEndSeams() {
  CanFrontEnd::Seams& seams = CanFrontEnd::FrontEndSeams();
  // Holding a QPointer means a seam called after this window is destroyed finds it null and does
  // nothing.
  QPointer<TMainForm> self(this);
  seams.ResetConnectionState = [] { ConnectionState.store(kStateStartConnection); };
  seams.ResetConnectionVariables = [] { ResetConnectionVariables(); };
  seams.MainWindowDisconnected = [self] {
    if (!self) return;
    self->PanelSN->setVisible(false);
    self->OutTimer->SetEnabled(false);
    self->TxTimer->SetEnabled(false);
    self->RxTimer1->SetEnabled(false);  // on again at the next hand-over to the remote protocol
    self->ConLabel->setText(ui::ToQString(ShownLanguageText(TxtNotConnected)));
    self->cmdPdoMapping->setEnabled(false);
    self->Ledconnect->setColor(Qt::red);
  };
  seams.MainWindowConnectEnabled = [self] {
    if (!self) return;
    for (QAction* a : {self->Start1, self->SetNode1}) a->setEnabled(true);
    // The device button is enabled both here and when the adapter unloads, so the user can always
    // choose an adapter again.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{self->StartButton, self->ComPort1Button,
                                                                      self->SetNodeButton})
      b->setEnabled(true);
  };
  seams.MainWindowAdapterUnloaded = [self] {
    if (!self) return;
    for (QAction* a : {self->Start1, self->SetNode1}) a->setEnabled(false);
    self->StartButton->setEnabled(false);
    self->SetNodeButton->setEnabled(false);
    self->ComPort1Button->setEnabled(true);
  };
  seams.InfoBus = [self](bool enable) {
    if (self) self->InfoBus(enable);
  };
  seams.EnableDetach = [self](bool enable) {
    if (self) self->StaccaDevice->setEnabled(enable);
  };
  // The release store pairs with acquire loads of ReplyReceived, if the engine side uses them.
  CanFrontEnd::SetClearReplyReceivedHook([] { ReplyReceived.store(0, std::memory_order_release); });
}

// The multi-window rule: the main window stays beside the function window
// only in "Multi Window" mode, and shrinks to its strip there.
void TMainForm::ShowFunctionWindow(QWidget* window) {
  // The main window hides unless "Multi Window" is checked. ReduceForm(true) runs in either case.
  if (!MultiWindows->isChecked()) hide();
  Show(window);
  ReduceForm(true);
}

void TMainForm::Apri1Click() {
  // Passes whichever menu item or toolbar button fired the command. When there is no sender, for
  // example on a direct call, Apri1 is used.
  if (const auto& open = CommandHooks().OpenParameterFile) open(sender() ? sender() : Apri1);
}

void TMainForm::Save1Click() {
  if (const auto& save = CommandHooks().SaveParameterFile) save(sender() ? sender() : Save1);
}

void TMainForm::Print1Click() {
  if (const auto& print = CommandHooks().PrintParameters) print(Print1);
}

void TMainForm::Exit1Click() { close(); }

void TMainForm::MostraImpostazioniCAN() {
  // When no adapter has been detached, the command just opens the device dialog.
  if (AdapterDetached == 0) {
    RunModal(ComForm);
    return;
  }
  // Reattach the adapter that was detached, with the options it had.
  CanResult result = CanFrontEnd::SelectAdapter(CanFrontEnd::CurrentAdapterKind.load());
  // Both calls report failure with a true or nonzero result, and Restart is tried only after
  // SelectAdapter succeeds.
  bool failed = result != 0;
  if (!failed) failed = CanFrontEnd::Restart();
  if (!failed) {
    Abilita_oggetti_comunicazioni();
    AdapterDetached = 0;
    return;
  }
  // The front end has reported the error; now the user chooses again.
  AdapterDetached = 0;
  MostraImpostazioniCAN();
}

void TMainForm::StaccaDeviceClick() {
  if (!Gate(GatedCommand::Detach)) return;
  CanFrontEnd::CommunicationError(4, 0);
  // Setting AdapterDetached makes the next device command reattach the same adapter instead of
  // opening the device dialog.
  AdapterDetached = 1;
}

void TMainForm::Password1Click() { RunModal(PassForm); }

void TMainForm::ChangePwdClick() { RunModal(ChangeForm); }

void TMainForm::LanguageClick() { RunModal(LangForm); }

void TMainForm::LatencyTask1Click() { Show(FLatencyTask); }

void TMainForm::SetNode1Click() { RunModal(SetNodeForm); }

void TMainForm::Start1Click() {
  CanFrontEnd::ErrorFrameCounter(0);
  // The adapter is reopened only if it is closed. A failed restart ends the command before the
  // engine is asked to start.
  if (CanFrontEnd::AdapterOpen.load() == 0 && CanFrontEnd::Restart()) return;
  // Choosing the node and starting the state machine are the engine's.
  if (const auto& start = CommandHooks().StartConnection) start();
}

void TMainForm::Stop1Click() {
  // Restores the saved remote-protocol setting and mirrors it in the device dialog's checkbox when
  // that dialog exists.
  Config.ForceRemoteProt = SavedForceRemoteProt;
  if (ComForm) ComForm->CForce_RP->setChecked(Config.ForceRemoteProt != 0);
  CanFrontEnd::CommunicationError(1, 0);
}

void TMainForm::ParameterClick() {
  if (!Gate(GatedCommand::Parameter)) return;
  // fetch_or adds this request bit without clearing any request the engine has not yet served.
  PendingRequests.fetch_or(Req::ReadParameterChecksum);
  ShowCustomerItem();
  if (!MultiWindows->isChecked()) {
    // Only in single-window mode does the parameter window take the main window's size before the
    // main window hides.
    if (ParamForm) ParamForm->resize(width(), height());
    hide();
  }
  Show(ParamForm);
  windowclose::OnClose(ParamForm, this, {});
  ReduceForm(true);
}

void TMainForm::PcTestClick() {
  if (!Gate(GatedCommand::Tester)) return;
  ShowFunctionWindow(TestForm);
  windowclose::OnClose(TestForm, this, {Op::ReadTesterList, Op::TesterLiveValues});
}

void TMainForm::AlLogClick() {
  if (!Gate(GatedCommand::AlarmLogbook)) return;
  if (!MultiWindows->isChecked()) hide();
  Show(AlarmForm);
  WriteLogbookHeader();
  EnableChild(AlarmForm, "UpButton");
  EnableChild(AlarmForm, "ClrButton");
  // The logbook read is requested only after the header is written and the buttons are enabled.
  CurrentOperation.store(Op::ReadLogbook);
  windowclose::OnClose(AlarmForm, this, {Op::ReadLogbook, Op::ClearLogbook});
  ReduceForm(true);
}

void TMainForm::DwlDefClick() {
  if (!Gate(GatedCommand::DownloadDefault)) return;
  hide();
  // The main window is hidden while the modal window runs. The check below brings it back even if
  // the modal window did not.
  RunModal(FrmDefault);
  // The window hands the main window back when it closes; make sure it is.
  if (!isVisible()) show();
}

void TMainForm::ProgVaccClick() {
  if (!Gate(GatedCommand::ProgramVacc)) return;
  ShowFunctionWindow(PVaccForm);
  CurrentOperation.store(Op::AcceleratorRange);
  windowclose::OnClose(PVaccForm, this, {Op::AcceleratorRange});
}

void TMainForm::MotorDataClick() {
  if (!Gate(GatedCommand::MotorData)) return;
  ShowFunctionWindow(MDataForm);
  CurrentOperation.store(Op::MotorData);
  windowclose::OnClose(MDataForm, this, {Op::MotorData});
}

void TMainForm::MonitorCanbus1Click() {
  Show(MonitorCanbus);
  ReduceForm(true);
}

void TMainForm::RamFunClick() {
  if (!Gate(GatedCommand::RamFunction)) return;
  ShowFunctionWindow(RamForm);
  CurrentOperation.store(Op::RamCells);
  windowclose::OnClose(RamForm, this, {Op::RamCells});
}

void TMainForm::EepFunClick() {
  if (!Gate(GatedCommand::EepromFunction)) return;
  ShowFunctionWindow(E2pForm);
  CurrentOperation.store(Op::EepromCell);
  windowclose::OnClose(E2pForm, this, {Op::EepromCell});
}

void TMainForm::SetExtraHmClick() {
  // Unlike the other gated commands, a closed gate here shows a warning instead of doing nothing
  // silently.
  if (!Gate(GatedCommand::SetHourMeter2)) {
    ui::MessageDlg(ShownLanguageText(TxtNoChopperConnected), ui::MsgIcon::Warning, ui::Ok);
    return;
  }
  PendingRequests.fetch_or(Req::ReadHourMeter2);
  Show(SetHmForm);
  // The hour-meter window passes nullptr as the second argument, where most commands pass this
  // window.
  windowclose::OnClose(SetHmForm, nullptr, {Op::ReadHourMeter2});
}

void TMainForm::ClientClick() { Show(FClientConnection); }

void TMainForm::RemoteControlClick() { Show(FRemoteConnection); }

void TMainForm::CheckForUpdates1Click() {
  // The message is shown before either path, whether the update hook runs or the updates window
  // opens.
  ui::MessageDlg("You may need to run the program as administrator", ui::MsgIcon::Information, ui::Ok);
  if (const auto& check = CommandHooks().CheckUpdate)
    check();
  else
    Show(FCheckUpdates);
}

void TMainForm::MotorAcqClick() {
  if (!Gate(GatedCommand::MotorAutotuning)) return;
  PendingRequests.fetch_or(Req::MotorAutotuning);
  // The request bit and the hook flag are set before the window opens, so the engine has its task
  // as soon as the window appears.
  MotorAcqHookOn.store(1);
  ShowFunctionWindow(FMotorAcq);
  windowclose::OnClose(FMotorAcq, this, {Op::MotorAutotuning});
}

void TMainForm::SensAcqClick() {
  if (!Gate(GatedCommand::SensorTeaching)) return;
  PendingRequests.fetch_or(Req::SensorTeaching);
  SensAcqHookOn.store(1);
  Show(FSensAcq);
  windowclose::OnClose(FSensAcq, this, {Op::SensorTeaching});
  ReduceForm(true);
}

void TMainForm::FluxMapClick() {
  if (!Gate(GatedCommand::TorqueMap)) return;
  PendingRequests.fetch_or(Req::TorqueMap);
  TorqueMapHookOn.store(1);
  Show(FTorqueMap);
  windowclose::OnClose(FTorqueMap, nullptr, {Op::TorqueMap});
  ReduceForm(true);
}

void TMainForm::RMenuClick() {
  if (!Gate(GatedCommand::RemoteMenu)) return;
  PendingRequests.fetch_or(Req::RemoteCalibrationMenu);
  RMenuHookOn.store(1);
  Show(FrmRMenu);
  windowclose::OnClose(FrmRMenu, nullptr, {Op::RemoteCalibrationMenu});
  ReduceForm(true);
}

void TMainForm::cmdPdoMappingClick() {
  if (!Gate(GatedCommand::PdoMapping)) return;
  hide();
  PendingRequests.fetch_or(Req::ReadParameterChecksum);
  RunModal(FrmPDOMap);
  if (!isVisible()) show();
}

void TMainForm::CanControlClick() {
  // The adapter is reinitialised unless a reinit has already been done and the adapter is open. A
  // later click with the adapter closed reinitialises it again.
  if (!(AdapterReinitDone != 0 && CanFrontEnd::AdapterOpen.load() != 0)) {
    CanFrontEnd::Stop();
    AdapterReinitDone = 1;
    CanFrontEnd::Restart();
  }
  Show(FCanOpen);
  ReduceForm(true);
}

void TMainForm::SwDownloadClick() {
  if (!Gate(GatedCommand::SwDownload)) return;
  if (CanFrontEnd::AdapterOpen.load() == 0 && CanFrontEnd::Restart()) return;
  const commands::Hooks& hooks = CommandHooks();
  // A dialog hook that returns false cancels the download. A missing hook lets the download go on.
  if (hooks.FirmwareOpenDialog && !hooks.FirmwareOpenDialog()) return;
  if (hooks.FirmwareBegin) hooks.FirmwareBegin();
  RunModal(FSWDownload);
}

void TMainForm::ReplyTraceClick() { Show(FReplyTrace); }

void TMainForm::KvBackToBackClick() { Show(FKvBench); }

void TMainForm::TrbButtonClick() {
  // A hook that returns false cancels the command. The main window is shown again after the modal
  // window, whatever the outcome.
  if (const auto& prepare = CommandHooks().ShowTroubleHelp; prepare && !prepare()) return;
  hide();
  RunModal(FViewtrbForm);
  show();
}

void TMainForm::Abilita_oggetti_comunicazioni() {
  InfoBus(true);
  for (QAction* a : {Start1, Stop1, SetNode1}) a->setEnabled(true);
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{StartButton, StopButton, SetNodeButton,
                                                                    ComPort1Button, SwDownload, CanControl, ReplyTrace})
    b->setEnabled(true);
  // The Start button gets the focus once every communication control is enabled.
  StartButton->setFocus();
}

// Both menu helpers pass straight through to the index functions PiuMenuIndex and NumMenuIndex.
int TMainForm::PiuMenu(std::uint8_t& menuCode) { return PiuMenuIndex(menuCode); }

int TMainForm::NumMenu(std::uint8_t menuCode) { return NumMenuIndex(menuCode); }
