#include "core/windows/main_form.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QIcon>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "core/engine/connection_engine.h"
#include "core/windows/main_housekeeping.h"
#include "foundation/alarm_table.h"
#include "core/windows/help_viewer.h"
#include "core/engine/main_globals.h"
#include "core/windows/profile_seams.h"
#include "core/windows/window_directory.h"
#include "foundation/text_file.h"
#include "platform/os/timer_thread.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/keyboard_record.h"
#include "platform/ui/led_indicator.h"
#include "platform/ui/screen_fit.h"
#include "platform/ui/ui_handoff.h"
#include "platform/ui/window_aside.h"

namespace {

constexpr int kClientWidth = 792;
constexpr int kClientHeight = 559;
constexpr int kMinWidth = 800;
constexpr int kReducedHeight = 85;
constexpr int kButtonWidth = 120;
constexpr int kToolbarHeight = 41;
constexpr int kHelpMainWindow = 23;
constexpr int kHelpMenus = 2;
constexpr int kHelpAlarmMemo = 24;
constexpr const char* kRelease = "2.13";

QFrame* MakePanel(QWidget* parent, const char* name, QFrame::Shape shape = QFrame::StyledPanel) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(name);
  panel->setFrameShape(shape);
  return panel;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text) {
  auto* label = new QLabel(ui::ToQString(text), parent);
  label->setObjectName(name);
  return label;
}

QAction* MakeAction(QMenu* menu, const char* name, const char* caption, const QKeySequence& shortcut = {}) {
  auto* action = new QAction(ui::ToQString(caption), menu);
  action->setObjectName(name);
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  menu->addAction(action);
  return action;
}

// The function windows whose showing lets the main window shrink to its strip.
std::array<QWidget*, 13> FunctionWindows() {
  using namespace windows::opened;
  return {ParamForm, TestForm, FCanOpen, AlarmForm,  FMotorAcq, FSensAcq,     PVaccForm,
          RamForm,   E2pForm,  MDataForm, FrmRMenu, FTorqueMap, MonitorCanbus};
}

bool AnyFunctionWindowVisible() {
  for (const QWidget* w : FunctionWindows())
    if (w && w->isVisible()) return true;
  return false;
}

// A window hidden for a dialog of its own is still open.
bool AnyFunctionWindowOpen() {
  for (const QWidget* w : FunctionWindows())
    if (w && (w->isVisible() || ui::IsSetAside(w))) return true;
  return false;
}

// The strip stands beside function windows only: when the last one closes,
// the whole main window comes back, with its status and its Start, Stop and
// Exit. A window a command opens while the strip is up comes on top with the
// keyboard, whether or not the click on the strip's menu made the window
// manager give the strip the keyboard on the way. A child of the watched
// window, so it goes with it.
class StripWatcher : public QObject {
 public:
  StripWatcher(QWidget* window, TMainForm* form) : QObject(window), form_(form) {
    setObjectName("StripWatcher");
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != parent()) return false;
    if (event->type() == QEvent::Show && !event->spontaneous() && MainReduced)
      ui::GiveKeyboardTo(static_cast<QWidget*>(watched));
    // Judged once the hide is done: a window that another one replaces in
    // the same turn leaves one open.
    if (event->type() == QEvent::Hide && form_)
      QTimer::singleShot(0, form_.data(), [form = form_] {
        if (!form || MainReduced == 0 || AnyFunctionWindowOpen()) return;
        form->ReduceForm(false);
        // The window that held the keyboard has gone, and the whole window
        // comes back as a new one, which a window manager need not give the
        // keyboard to: the technician would have to click it to go on.
        const QWidget* active = QApplication::activeWindow();
        if (!active || !active->isVisible()) ui::GiveKeyboardTo(form);
      });
    return false;
  }

 private:
  QPointer<TMainForm> form_;
};

void WatchFunctionWindows(TMainForm* form) {
  for (QWidget* w : FunctionWindows())
    if (w && !w->findChild<StripWatcher*>("StripWatcher", Qt::FindDirectChildrenOnly)) new StripWatcher(w, form);
}

// The function window in use: of those in sight, the one shown, turned to
// or given the keyboard last, by the program's own record (else one in sight).
QWidget* FunctionWindowInUse() {
  const auto windows = FunctionWindows();
  const auto isFunctionWindow = [&windows](const QWidget* w) {
    return std::find(windows.begin(), windows.end(), w) != windows.end();
  };
  if (QWidget* inUse = ui::WindowInUse(isFunctionWindow)) return inUse;
  for (QWidget* w : windows)
    if (w && w->isVisible()) return w;
  return nullptr;
}

}  // namespace

TMainForm::TMainForm(QWidget* owner) : QWidget(owner, Qt::Window) {
  // 1. The window from its design.
  setObjectName("MainForm");
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle("MainForm");
  BuildMenus();
  BuildToolbar();
  BuildPanels();
  BuildTimers();
  resize(kClientWidth, kClientHeight);
  if (const QRect area = ui::ScreenArea(this); !area.isEmpty())
    move(area.center() - QPoint(kClientWidth / 2, kClientHeight / 2));

  // The message window is the program entry's alone (created with the other
  // windows); the main window only reports to it through the global pointer.

  // 2. The process is pinned to one processor by main(), before any thread
  // exists (threads inherit the mask then).

  // 3.
  LongTimeout = 0;
  DefaultAskedByUser = 0;

  // 4. Help contexts.
  help::SetContext(this, kHelpMainWindow);
  for (QMenu* menu : {File1, Configuration1, Connection1, Function1, Help1}) help::SetContext(menu, kHelpMenus);
  help::SetContext(DBMemoAlarms, kHelpAlarmMemo);
  help::InstallF1(this);

  // 5.
  AdapterDetached = 0;

  // 6.
  WorkingDirectory.Text = WorkingDirectoryText(StartDirectory());

  // 7.
  MenuParameterCount.fill(255);

  // 8.
  if (!MainTimerThread) {
    MainTimerThread = new os::TimerThread(true);
    MainTimerThread->Interval = 10;
    // Through the global pointer: the thread may outlive this window.
    MainTimerThread->SetOnTimer([](os::TimerThread* sender) {
      if (MainForm) MainForm->MakeConnectionTimer(sender);
    });
    PublishMainTimerWaker(MainTimerThread);
  }
  // While the idle engine's timer dozes, whatever a window asked of it is
  // seen when the user-interface thread has handled its events, so that the
  // timer is woken for the next tick.
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [] {
      if (MainTimerThread && engine::DozeOutdated()) MainTimerThread->Wake();
    });

  ConnectCommands();
}

void TMainForm::BuildMenus() {
  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName("MainMenu1");
  auto addMenu = [this](const char* name, const char* caption) {
    QMenu* menu = MainMenu1->addMenu(ui::ToQString(caption));
    menu->setObjectName(name);
    return menu;
  };

  File1 = addMenu("File1", "&File");
  Apri1 = MakeAction(File1, "Apri1", "Open", QKeySequence(Qt::CTRL | Qt::Key_F12));
  Txfromfile1 = MakeAction(File1, "Txfromfile1", "Tx from file", QKeySequence(Qt::SHIFT | Qt::Key_F11));
  Txfromfile1->setVisible(false);
  Save1 = MakeAction(File1, "Save1", "Save", QKeySequence(Qt::SHIFT | Qt::Key_F12));
  Print1 = MakeAction(File1, "Print1", "Print", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F12));
  Exit1 = MakeAction(File1, "Exit1", "Exit", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_X));
  connect(Exit1, &QAction::triggered, this, [this] { close(); });

  Configuration1 = addMenu("Configuration1", "&Configuration");
  ComPort1 = MakeAction(Configuration1, "ComPort1", "Can Device", QKeySequence(Qt::CTRL | Qt::Key_C));
  Password1 = MakeAction(Configuration1, "Password1", "Enter Password");
  ChangePwd = MakeAction(Configuration1, "ChangePwd", "Change Password");
  Language = MakeAction(Configuration1, "Language", "Language");
  MultiWindows = MakeAction(Configuration1, "MultiWindows", "Multi Window");
  MemoPosition = MakeAction(Configuration1, "MemoPosition", "Position Window");
  // Choosing either item toggles its check mark, nothing else.
  MultiWindows->setCheckable(true);
  MemoPosition->setCheckable(true);
  LatencyTask1 = MakeAction(Configuration1, "LatencyTask1", "Latency Task");

  Connection1 = addMenu("Connection1", "C&onnection");
  SetNode1 = MakeAction(Connection1, "SetNode1", "Set Node");
  Start1 = MakeAction(Connection1, "Start1", "Start", QKeySequence(Qt::CTRL | Qt::Key_S));
  Stop1 = MakeAction(Connection1, "Stop1", "Stop", QKeySequence(Qt::CTRL | Qt::Key_X));
  for (QAction* a : {SetNode1, Start1, Stop1}) a->setEnabled(false);

  Function1 = addMenu("Function1", "F&unction");
  Parameter = MakeAction(Function1, "Parameter", "Parameter", QKeySequence(Qt::CTRL | Qt::Key_P));
  PcTest = MakeAction(Function1, "PcTest", "Tester    ", QKeySequence(Qt::CTRL | Qt::Key_T));
  AlLog = MakeAction(Function1, "AlLog", "Alarm Logbook", QKeySequence(Qt::CTRL | Qt::Key_A));
  DwlDef = MakeAction(Function1, "DwlDef", "Download Default");
  DwlDef->setVisible(false);
  ProgVacc = MakeAction(Function1, "ProgVacc", "Program VACC", QKeySequence(Qt::CTRL | Qt::Key_V));
  MotorData = MakeAction(Function1, "MotorData", "Motor Data");
  MonitorCanbus1 = MakeAction(Function1, "MonitorCanbus1", "Monitor Canbus");
  RamFun = MakeAction(Function1, "RamFun", "RAM function");
  EepFun = MakeAction(Function1, "EepFun", "EEPROM function");

  // Hidden and disabled at start; the access rules show it with extended access.
  Extras1 = addMenu("Extras1", "E&xtras");
  SetExtraHm = MakeAction(Extras1, "SetExtraHm", "Set 2nd Hour Meter");
  Extras1->menuAction()->setVisible(false);
  Extras1->menuAction()->setEnabled(false);

  Help1 = addMenu("Help1", "&Help");
  Contents_help = MakeAction(Help1, "Contents_help", "Contents");
  connect(Contents_help, &QAction::triggered, this, [] { help::ShowContext(help::kContents); });
  Client = MakeAction(Help1, "Client", "Client");
  RemoteControl = MakeAction(Help1, "RemoteControl", "RemoteControl");
  CheckForUpdates1 = MakeAction(Help1, "CheckForUpdates1", "Check For Updates");
  for (QAction* a : {Client, RemoteControl, CheckForUpdates1}) a->setVisible(false);
}

void TMainForm::BuildToolbar() {
  Panel4 = MakePanel(this, "Panel4", QFrame::NoFrame);
  auto* row = new QHBoxLayout(Panel4);
  row->setContentsMargins(4, 3, 4, 3);
  row->setSpacing(1);
  // Each speed button shows a picture: Qt's own where one fits, else one of
  // the program's (core/windows/icons), and its hint as tool tip.
  auto button = [this, row](const char* name, const QIcon& icon, const char* hint) {
    auto* b = new QToolButton(Panel4);
    b->setObjectName(name);
    b->setFixedSize(35, 35);
    b->setAutoRaise(true);
    b->setIcon(icon);
    b->setIconSize(QSize(24, 24));
    b->setToolTip(ui::ToQString(hint));
    row->addWidget(b);
    return b;
  };
  auto standard = [this](QStyle::StandardPixmap icon) { return style()->standardIcon(icon); };
  auto own = [](const char* file) { return QIcon(QStringLiteral(":/toolbar/") + QLatin1String(file)); };
  auto spacer = [row] { row->addSpacing(10); };

  Apri1Button = button("Apri1Button", standard(QStyle::SP_DialogOpenButton), "Verify Parameters");
  Save1Button = button("Save1Button", standard(QStyle::SP_DialogSaveButton), "Save Parameters");
  spacer();
  StaccaDevice = button("StaccaDevice", own("detach.svg"), "Detach Device");
  ComPort1Button = button("ComPort1Button", standard(QStyle::SP_DriveNetIcon), "Can Device");
  Password1Button = button("Password1Button", own("password.svg"), "Enter Password");
  SetNodeButton = button("SetNodeButton", own("node.svg"), "Set Node");
  spacer();
  ParameterButton = button("ParameterButton", own("parameters.svg"), "Parameter");
  PcTestButton = button("PcTestButton", own("tester.svg"), "Tester");
  AlLogButton = button("AlLogButton", own("logbook.svg"), "Alarm Logbook");
  spacer();
  MotorAcq = button("MotorAcq", own("motor.svg"), "Motor Autotuning");
  SensAcq = button("SensAcq", own("sensor.svg"), "Sensor Autoteaching");
  FluxMap = button("FluxMap", own("fluxmap.svg"), "Flux Acquisition");
  RMenu = button("RMenu", own("rmenu.svg"), "RMenu");
  cmdPdoMapping = button("cmdPdoMapping", own("pdo.svg"), "PDO Mapping");
  spacer();
  CanControl = button("CanControl", own("canmodule.svg"), "CanModule");
  ReplyTrace = button("ReplyTrace", own("replay.svg"), "Replay trace");
  SwDownload = button("SwDownload", own("download.svg"), "Software Download");
  KvBackToBack = button("KvBackToBack", own("bench.svg"), "Flux Acquisition");
  row->addStretch(1);

  for (QToolButton* b : {StaccaDevice, SetNodeButton, MotorAcq, SensAcq, FluxMap, RMenu, cmdPdoMapping, CanControl,
                         ReplyTrace, SwDownload})
    b->setEnabled(false);
  for (QToolButton* b : {RMenu, cmdPdoMapping, ReplyTrace, KvBackToBack}) b->setVisible(false);
}

void TMainForm::BuildPanels() {
  PanelMain = MakePanel(this, "PanelMain", QFrame::NoFrame);
  auto* mainColumn = new QVBoxLayout(PanelMain);
  mainColumn->setContentsMargins(6, 4, 6, 0);
  mainColumn->setSpacing(6);

  // Status panel: what the connection engine learns about the controller.
  Panel2 = MakePanel(PanelMain, "Panel2");
  auto* grid = new QGridLayout(Panel2);
  grid->setContentsMargins(16, 12, 16, 12);
  grid->setHorizontalSpacing(16);
  Label1 = MakeLabel(Panel2, "Label1", "Connected to:");
  Label19 = MakeLabel(Panel2, "Label19", "Node:");
  Label2 = MakeLabel(Panel2, "Label2", "Nominal voltage:");
  Label3 = MakeLabel(Panel2, "Label3", "Nominal current:");
  Label4 = MakeLabel(Panel2, "Label4", "Hour:");
  Label5 = MakeLabel(Panel2, "Label5", "ALARM:");
  NameLabel = MakeLabel(Panel2, "NameLabel", "");
  NodeConLabel = MakeLabel(Panel2, "NodeConLabel", "");
  BatLabel = MakeLabel(Panel2, "BatLabel", "");
  ILabel = MakeLabel(Panel2, "ILabel", "");
  HLabel = MakeLabel(Panel2, "HLabel", "");
  AlLabel = MakeLabel(Panel2, "AlLabel", "");
  QFont bold = AlLabel->font();
  bold.setBold(true);
  AlLabel->setFont(bold);
  QLabel* titles[] = {Label1, Label19, Label2, Label3, Label4, Label5};
  QLabel* values[] = {NameLabel, NodeConLabel, BatLabel, ILabel, HLabel, AlLabel};
  for (int i = 0; i < 6; ++i) {
    grid->addWidget(titles[i], i, 0);
    grid->addWidget(values[i], i, 1);
  }
  grid->setColumnStretch(1, 1);

  // Bus statistics of IXXAT VCI V2 adapters.
  PanelIxxat = MakePanel(PanelMain, "PanelIxxat");
  auto* bus = new QGridLayout(PanelIxxat);
  CGaugeBusLoad = new QProgressBar(PanelIxxat);
  CGaugeBusLoad->setObjectName("CGaugeBusLoad");
  CGaugeBusLoad->setRange(0, 100);
  CGaugeBusLoad->setValue(0);
  Lerror_tot = MakeLabel(PanelIxxat, "Lerror_tot", "0");
  Lerr_per_s = MakeLabel(PanelIxxat, "Lerr_per_s", "0");
  LspeedTX = MakeLabel(PanelIxxat, "LspeedTX", "0Kbit/s");
  LspeedRX = MakeLabel(PanelIxxat, "LspeedRX", "0Kbit/s");
  LEDbusoff = MakeLabel(PanelIxxat, "LEDbusoff", "Bo");
  LEDwarning = MakeLabel(PanelIxxat, "LEDwarning", "Wl");
  LEDoverrun = MakeLabel(PanelIxxat, "LEDoverrun", "Ov");
  LEDtx = MakeLabel(PanelIxxat, "LEDtx", "Tp");
  bus->addWidget(CGaugeBusLoad, 0, 0, 1, 4);
  bus->addWidget(Lerror_tot, 1, 0, 1, 2);
  bus->addWidget(Lerr_per_s, 1, 2, 1, 2);
  bus->addWidget(LspeedTX, 2, 0, 1, 2);
  bus->addWidget(LspeedRX, 2, 2, 1, 2);
  int column = 0;
  for (QLabel* led : {LEDbusoff, LEDwarning, LEDoverrun, LEDtx}) bus->addWidget(led, 3, column++);
  PanelIxxat->setFixedWidth(220);
  PanelIxxat->setVisible(false);

  Logo = new QLabel(PanelMain);
  Logo->setObjectName("Logo");
  Logo->setVisible(false);
  TrbButton = new QToolButton(PanelMain);
  TrbButton->setObjectName("TrbButton");
  TrbButton->setIcon(style()->standardIcon(QStyle::SP_MessageBoxQuestion));
  TrbButton->setIconSize(QSize(24, 24));
  TrbButton->setFixedSize(35, 35);
  TrbButton->setToolTip("Trouble Shooting");
  TrbButton->setVisible(false);

  auto* top = new QHBoxLayout;
  top->addWidget(Panel2, 1);
  top->addWidget(PanelIxxat);
  auto* side = new QVBoxLayout;
  side->addWidget(Logo);
  side->addWidget(TrbButton);
  side->addStretch(1);
  top->addLayout(side);
  mainColumn->addLayout(top);

  PanelSN = MakePanel(PanelMain, "PanelSN");
  auto* sn = new QHBoxLayout(PanelSN);
  LabelSNTitle = MakeLabel(PanelSN, "LabelSNTitle", "Serial Number:");
  LabelSN = MakeLabel(PanelSN, "LabelSN", "");
  sn->addWidget(LabelSNTitle);
  sn->addWidget(LabelSN, 1);
  PanelSN->setVisible(false);
  mainColumn->addWidget(PanelSN);

  DBMemoAlarms = new QPlainTextEdit(PanelMain);
  DBMemoAlarms->setObjectName("DBMemoAlarms");
  DBMemoAlarms->setReadOnly(true);
  DBMemoAlarms->setVisible(false);
  mainColumn->addWidget(DBMemoAlarms, 1);
  mainColumn->addStretch(1);

  // Status bar.
  Panel3 = MakePanel(PanelMain, "Panel3");
  auto* status = new QHBoxLayout(Panel3);
  Label6 = MakeLabel(Panel3, "Label6", "CONNECTION STATUS: ");
  ConLabel = MakeLabel(Panel3, "ConLabel", "NOT CONNECTED");
  QFont statusFont = ConLabel->font();
  statusFont.setBold(true);
  ConLabel->setFont(statusFont);
  Ledconnect = new ui::LedIndicator(Panel3, Qt::red);
  Ledconnect->setObjectName("Ledconnect");
  status->addWidget(Label6);
  status->addWidget(ConLabel, 1);
  status->addWidget(Ledconnect);
  mainColumn->addWidget(Panel3);

  // Bottom bar: the buttons sit where FormResize puts them.
  Panel1 = MakePanel(PanelMain, "Panel1");
  Panel1->setFixedHeight(48);
  auto bottomButton = [this](const char* name, const char* text) {
    auto* b = new QPushButton(ui::ToQString(text), Panel1);
    b->setObjectName(name);
    b->setGeometry(0, 8, kButtonWidth, 30);
    return b;
  };
  StartButton = bottomButton("StartButton", " &Start");
  StopButton = bottomButton("StopButton", " S&top");
  ExitButton = bottomButton("ExitButton", "&Exit");
  StartButton->setEnabled(false);
  StopButton->setEnabled(false);
  connect(ExitButton, &QPushButton::clicked, this, [this] { close(); });
  mainColumn->addWidget(Panel1);

  // The strip shown while the window is reduced.
  PanelSlip = MakePanel(this, "PanelSlip");
  auto* slip = new QHBoxLayout(PanelSlip);
  slip->setContentsMargins(6, 2, 6, 2);
  auto* slipPicture = new QLabel(PanelSlip);
  slipPicture->setObjectName("SlipPicture");
  slipPicture->setText("Corvan");
  slip->addWidget(slipPicture);
  slip->addStretch(1);
  PanelSlip->setVisible(false);

  auto* window = new QVBoxLayout(this);
  window->setContentsMargins(0, 0, 0, 0);
  window->setSpacing(0);
  // The window's size is set by the program (reduced strip, minimum width),
  // not held to what the layout would like.
  window->setSizeConstraint(QLayout::SetNoConstraint);
  window->setMenuBar(MainMenu1);
  Panel4->setFixedHeight(kToolbarHeight);
  window->addWidget(Panel4);
  window->addWidget(PanelMain, 1);
  window->addWidget(PanelSlip, 1);
}

void TMainForm::BuildTimers() {
  OutTimer = new FormTimer(this, "OutTimer", 500, false);
  TxTimer = new FormTimer(this, "TxTimer", 5, false);
  // Off until the remote protocol takes over: it polls a flag that only the
  // remote protocol's replies set, and would wake 200 times a second for nothing.
  RxTimer1 = new FormTimer(this, "RxTimer1", 5, false);
  TimerInfoBus = new FormTimer(this, "TimerInfoBus", 200, false);
  Timer100ms = new FormTimer(this, "Timer100ms", 100, false);
  connect(OutTimer, &QTimer::timeout, this, [this] { OutTimerTimer(); });
  connect(TxTimer, &QTimer::timeout, this, [this] { TxTimerTimer(); });
  connect(RxTimer1, &QTimer::timeout, this, [this] { RxTimer1Timer(); });
  connect(TimerInfoBus, &QTimer::timeout, this, [this] { TimerInfoBusTimer(); });
  connect(Timer100ms, &QTimer::timeout, this, [this] { Timer100msTimer(); });
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (reshaping_) return;
  FormShow();
  FormActivate();
}

bool TMainForm::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate && !reshaping_) {
    FormActivate();
    // The strip takes no keys: a platform that gives it the keyboard as it
    // shows gives it back to the function window in use.
    if (MainReduced)
      if (QWidget* inUse = FunctionWindowInUse()) ui::GiveKeyboardTo(inUse);
  }
  return QWidget::event(event);
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
  if (onClosed_) onClosed_();
}

void TMainForm::FormShow() {
  if (seams::LanguageLoaded() == 0 && AlarmTableFailed == 0)
    ui::MessageDlg(seams::LanguageText(seams::Text::LanguageFileMissing), ui::MsgIcon::Warning, ui::Ok);
  Timer100ms->SetEnabled(true);
}

void TMainForm::FormActivate() {
  setWindowTitle(ui::ToQString(seams::ProfileName() + " Corvan " + kRelease));
  try {
    OpenAlarmTable(WorkingPath());
    AlarmTableOpen = 1;
  } catch (const std::exception&) {
    // A missing or unreadable table only shows in the flags; the windows that
    // use the table look at AlarmTableOpen first.
    AlarmTableOpen = 0;
    AlarmTableFailed = 1;
  }
  ShowAlarmDescription();
}

void TMainForm::ShowAlarmDescription() {
  const dbase::Table& table = AlarmTable();
  std::string text;
  if (AlarmTableOpen && !table.Eof())
    for (char c : table.Memo("ITEM_DESC"))
      if (c != '\r') text += c;
  DBMemoAlarms->setPlainText(ui::ToQString(text));
}

void TMainForm::FormResize() {
  int width = this->width();
  if (width < kMinWidth) {
    resize(kMinWidth, height());
    width = kMinWidth;
  }
  const int gap = (width - 3 * kButtonWidth) / 4;
  StartButton->move(gap, StartButton->y());
  StopButton->move(2 * gap + kButtonWidth, StopButton->y());
  ExitButton->move(3 * gap + 2 * kButtonWidth, ExitButton->y());
}

void TMainForm::FormClose() {
  if (closed_) return;
  closed_ = true;
  // Level 8 of the CAN front end's communication error: stop the connection
  // and the adapter, unload the driver, delete the timer threads, write the
  // configuration file.
  if (MainCloseShutdown) MainCloseShutdown();
  Timer100ms->SetEnabled(false);
  RxTimer1->SetEnabled(false);
  // After the shutdown no further message is shown.
  ui::SetMessageWindowSink(nullptr);
}

bool TMainForm::CanReduce() const { return MultiWindows->isChecked() && AnyFunctionWindowVisible(); }

void TMainForm::ReduceForm(bool reduce) {
  if (!CanReduce()) reduce = false;
  if (reduce == (MainReduced != 0)) return;
  if (reduce) {
    QCursor::setPos(QCursor::pos() - QPoint(0, 20));
    WatchFunctionWindows(this);
    // The strip shows again without taking the keyboard: it stays in the
    // window that had it. Only where the strip holds it (a platform gave it
    // to the strip, or it was the whole window's) does the function window
    // in use take it: the one just opened, or the one turned to since.
    SetFrame(true);
    const QWidget* active = QApplication::activeWindow();
    if (!active || active == this)
      if (QWidget* inUse = FunctionWindowInUse()) ui::GiveKeyboardTo(inUse);
    SavedMainHeight = height();
    // Placed by its own rectangle: the frame it had until now may still be
    // counted in its position, which would leave the strip that much below
    // the top of the screen.
    setGeometry(geometry().x(), 0, width(), kReducedHeight);
  } else {
    ui::KeepClear(this, {});
    SetFrame(false);
    resize(width(), SavedMainHeight);
  }
  PanelMain->setVisible(!reduce);
  PanelSlip->setVisible(reduce);
  MainReduced = reduce ? 1 : 0;
  if (!reduce) return;
  // The windows it reduces for open below the strip, where its stay-on-top
  // does not cover their title bars, menus and tabs, nor does a pointer on
  // them rest in the zone that brings the whole window back.
  if (QLayout* own = layout()) own->activate();
  ui::KeepClear(this, StripBand());
}

QRect TMainForm::HoverZone() const {
  // One strip's height under the strip. The reduced window has no frame: its
  // geometry is all it covers.
  const QRect strip = geometry();
  const int top = strip.top() + PanelSlip->y() + PanelSlip->height();
  return {strip.left(), top, strip.width() + 1, PanelSlip->height() + 1};
}

QRect TMainForm::StripBand() const { return geometry().united(HoverZone()); }

void TMainForm::SetFrame(bool reduced) {
  const bool wasVisible = isVisible();
  reshaping_ = true;
  setWindowFlag(Qt::FramelessWindowHint, reduced);
  setWindowFlag(Qt::WindowStaysOnTopHint, reduced);
  // Neither the strip nor the whole window coming back takes the keyboard
  // from the function window in use; the strip never asks for it.
  setAttribute(Qt::WA_ShowWithoutActivating, true);
  if (wasVisible) show();
  setAttribute(Qt::WA_ShowWithoutActivating, reduced);
  reshaping_ = false;
}

void TMainForm::MultiWindowsClick() { MultiWindows->toggle(); }

void TMainForm::MemoPositionClick() { MemoPosition->toggle(); }

void TMainForm::MakeConnectionTimer(os::TimerThread* sender) {
  // Read before the tick: a wake while it runs ends the doze it asks for.
  const std::uint64_t wakes = sender->WakeCount();
  engine::Tick(sender->PeriodsPassed());
  // The tick may have closed the program (a dialog's nested loop) and the timer with it.
  if (MainTimerThread == sender) sender->Doze(engine::DozePeriods(), wakes);
}

void TMainForm::Timer100msTimer() { EngineTimer100ms(); }

void TMainForm::Reconnect(std::uint8_t answer) {
  setEnabled(true);
  engine::Reconnect(answer, [this] { Start1Click(); });
}

void FitLabelFont(QLabel* label, int maxWidth) {
  QFont font = label->font();
  font.setPointSize(12);
  label->setFont(font);
  while (label->sizeHint().width() > maxWidth && font.pointSize() > 6) {
    font.setPointSize(font.pointSize() - 1);
    label->setFont(font);
    label->update();
  }
}
