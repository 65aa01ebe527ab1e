/*
 * Runs the back-to-back test window: the constructor builds two controller groups, the pause
 * settings, the cycle grid with C1/C2 radio panels and the CAN-debug group, then fills them from
 * model_, which holds all test state. The Show methods copy model_ into the widgets, and
 * ReadGridIntoModel copies the grid back before each scheduler tick, save or load. The receive
 * thread enters only through the static UpdateDataControlFromCan, under g_btbHookMutex. It records
 * which labels changed in pendingLabels_ and queues one refresh, which ShowReceived draws. The
 * panel and the monitor are reached only through BtbWindowHooks, and every caller skips an unset
 * hook.
 */
#include "bench/test_btb_form.h"

#include <QBoxLayout>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTableWidget>
#include <QToolButton>
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "bench/btb_config_file.h"
#include "core/engine/reply_processor.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/first_input.h"
#include "platform/ui/form_timer.h"
#include "platform/ui/ui_handoff.h"

namespace {

// The receive thread reaches the window through this pointer; the lock keeps
// the window (and the nodes it matches frames by) in place while it does.
std::mutex g_btbHookMutex;
// Set by the constructor before the frame hook is installed, and cleared by the destructor
// together with the hook, both under g_btbHookMutex, so the hook never sees a window that is half
// built or already gone.
TFTestBTB* g_btbWindow = nullptr;

// Background of the grid row for model_.currentRow, painted by GridConfigCycleDrawCell.
const QColor kBtbCurrentRowColour(255, 145, 91);
// Row 0 holds the headers, rows 1-4 are cycles 0-3 backed by model_.grid, and the last row is
// read-only and never filled from the model.
constexpr int kBtbGridRows = 6;
// Column 0 holds the cycle captions and column 2 the C1/C2 radio panels; the other columns are
// editable text taken from model_.grid.cells.
constexpr int kBtbGridColumns = 8;
// Column widths 1-7 come from the width of this text, so the padding around "Master" widens that
// column before BuildGrid also checks it against the radios.
const char* const kBtbGridHeaders[kBtbGridColumns] = {"",           "Speed(Hz)",      "    Master     ", "CurrBRK Ton(%)",
                                                "CurrBRK Toff(%)", "TimeBRK Ton(s)", "TimeBRK Toff(s)", "Cycles"};
// Received labels by bit: EMCY, EMCY "us", TPDO1, TPDO2 of each controller.
constexpr unsigned kBtbEmcyBit = 1, kBtbEmcyUsBit = 2, kBtbPdo1Bit = 4, kBtbPdo2Bit = 8;

// Captions go through ui::ToQString rather than fromLatin1, so the non-ASCII bytes in the
// temperature captions are converted the same way as model texts.
QLabel* BtbLabel(QWidget* parent, const char* name, const char* text) {
  auto* label = new QLabel(ui::ToQString(text), parent);
  label->setObjectName(name);
  return label;
}

// The width is fixed at seven digits plus 12 px, whatever text is loaded later.
QLineEdit* BtbEdit(QWidget* parent, const char* name, const char* text) {
  auto* edit = new QLineEdit(QString::fromLatin1(text), parent);
  edit->setObjectName(name);
  edit->setFixedWidth(edit->fontMetrics().horizontalAdvance("0000000") + 12);
  return edit;
}

// Starts at "N/A", the same text ResetDataControlFromCan restores; the seven-digit minimum keeps
// the layout from jumping when numbers arrive.
QLabel* BtbValue(QWidget* parent, const char* name) {
  QLabel* label = BtbLabel(parent, name, "N/A");
  label->setMinimumWidth(label->fontMetrics().horizontalAdvance("0000000"));
  return label;
}

QPushButton* BtbButton(QWidget* parent, const char* name, const char* text) {
  auto* button = new QPushButton(QString::fromLatin1(text), parent);
  button->setObjectName(name);
  return button;
}

}  // namespace

// A function-local static: one hooks object for the program, built on first use. Wiring fills it
// at any time, and each user checks the std::function before calling.
BtbHooks& BtbWindowHooks() {
  static BtbHooks hooks;
  return hooks;
}

// Order matters: the Build helpers assign the member pointers that configEdits_ and the connects
// use below, and the frame hook is installed last, once the window can take frames.
TFTestBTB::TFTestBTB(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("FTestBTB");
  setWindowTitle("TEST BACK TO BACK V001");

  auto* top = new QHBoxLayout;
  top->addWidget(BuildController(0));
  top->addWidget(BuildController(1));
  top->addWidget(BuildPause());

  BuildGrid();
  LoadConfig = new QToolButton(this);
  LoadConfig->setObjectName("LoadConfig");
  LoadConfig->setText("Load");
  LoadConfig->setToolTip("Verify Parameters");
  SaveConfig = new QToolButton(this);
  SaveConfig->setObjectName("SaveConfig");
  SaveConfig->setText("Save");
  SaveConfig->setToolTip("Save Parameters");
  auto* files = new QVBoxLayout;
  files->addWidget(LoadConfig);
  files->addWidget(SaveConfig);
  files->addStretch(1);
  auto* middle = new QHBoxLayout;
  middle->addWidget(GridConfigCycle);
  middle->addLayout(files);
  middle->addStretch(1);

  Bstart = BtbButton(this, "Bstart", "START");
  Bpause = BtbButton(this, "Bpause", "PAUSE");
  Bstop = BtbButton(this, "Bstop", "Stop");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Bstart);
  buttons->addWidget(Bpause);
  buttons->addWidget(Bstop);
  buttons->addStretch(1);

  auto* state = new QGridLayout;
  state->addWidget(BtbLabel(this, "LabelStatus", "Status:"), 0, 0);
  Lstatus = BtbLabel(this, "Lstatus", "IDLE");
  QFont bold = Lstatus->font();
  bold.setBold(true);
  Lstatus->setFont(bold);
  Lstatus->setMinimumWidth(Lstatus->fontMetrics().horizontalAdvance("RUNNING STEADY TOFF CYCLE:3:000000"));
  state->addWidget(Lstatus, 0, 1);
  state->addWidget(BtbLabel(this, "LabelWorktime", "Cycle Working Time(sec): "), 1, 0);
  Lworktime = BtbLabel(this, "Lworktime", "0");
  state->addWidget(Lworktime, 1, 1);
  state->addWidget(BtbLabel(this, "LabelTotworktime", "Totale Working Time(H): "), 2, 0);
  Ltotworktime = BtbLabel(this, "Ltotworktime", "0");
  state->addWidget(Ltotworktime, 2, 1);
  state->setColumnStretch(1, 1);

  auto* run = new QVBoxLayout;
  run->addLayout(buttons);
  run->addLayout(state);
  run->addStretch(1);
  BitBtn1 = BtbButton(this, "BitBtn1", "Close");
  auto* bottom = new QHBoxLayout;
  bottom->addLayout(run, 1);
  bottom->addWidget(BuildCanDebug());
  auto* closeColumn = new QVBoxLayout;
  closeColumn->addStretch(1);
  closeColumn->addWidget(BitBtn1);
  bottom->addLayout(closeColumn);

  auto* column = new QVBoxLayout(this);
  column->addLayout(top);
  column->addLayout(middle);
  column->addLayout(bottom);

  // The scheduler ticks every 100 ms and the gauges every 200 ms; ShowScheduler enables the first
  // from model_.timerEnabled, and triggerClick enables the second.
  TimerScheduler = new FormTimer(this, "TimerScheduler", 100, false);
  TimerGauges = new FormTimer(this, "TimerGauges", 200, false);
  // The model's panel callbacks look the hook up at each call, so hooks filled after this window
  // is built still take effect, and unset ones are skipped.
  model_.panel.setNodeTag = [](int node) {
    if (BtbWindowHooks().SetPanelNodeTag) BtbWindowHooks().SetPanelNodeTag(node);
  };
  model_.panel.sendMsg = [](int kind, int value) {
    if (BtbWindowHooks().SendMsg) BtbWindowHooks().SendMsg(kind, value);
  };
  model_.panel.setRunning = [](int slot, bool running) {
    if (BtbWindowHooks().SetRunning) BtbWindowHooks().SetRunning(slot, running);
  };

  // These ten edits are keyed by objectName in the model. Their order is the order of the texts
  // handed to SaveBtbConfigFile, so reordering changes which text lands in which position.
  configEdits_ = {Enode1,        Enode2,     Etempmot_stop,        Etempmot_restart, Etemp_stop,
                  Etemp_restart, Etimesleep, Etimesleep_after_min, Elifetime1,       Elifetime2};
  // textEdited fires only on user typing, not on setText, so ShowEditsFromModel does not feed back
  // into EditChange.
  for (QLineEdit* edit : configEdits_)
    connect(edit, &QLineEdit::textEdited, this, [this, edit] { EditChange(edit); });
  connect(Bstart, &QPushButton::clicked, this, [this] { BstartClick(); });
  connect(Bstop, &QPushButton::clicked, this, [this] { BstopClick(); });
  connect(Bpause, &QPushButton::clicked, this, [this] { BpauseClick(); });
  connect(trigger, &QPushButton::clicked, this, [this] { triggerClick(); });
  connect(BSaveCanDebug, &QPushButton::clicked, this, [this] { BSaveCanDebugClick(); });
  connect(LoadConfig, &QToolButton::clicked, this, [this] { LoadConfigClick(); });
  connect(SaveConfig, &QToolButton::clicked, this, [this] { SaveConfigClick(); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { close(); });
  connect(TimerScheduler, &QTimer::timeout, this, [this] { TimerSchedulerTimer(); });
  connect(TimerGauges, &QTimer::timeout, this, [this] { ShowGauges(); });

  // The model's constructor already applied Stop (disabled, command 2
  // pending), loaded the defaults and cleared the row and CAN-debug flags.
  ShowEditsFromModel();
  ShowGridFromModel();
  ShowScheduler();
  adjustSize();
  // Centres the window on the available area of its screen, after adjustSize has fixed its size.
  if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());

  {
    // Published under the lock that UpdateDataControlFromCan takes, before the hook exists, so the
    // first frame already finds the window.
    std::lock_guard lock(g_btbHookMutex);
    g_btbWindow = this;
  }
  SetFrameHook(FrameHook::BackToBack, &TFTestBTB::UpdateDataControlFromCan);
}

// Waits for any frame in progress to finish, then detaches. It does so only when this object is
// the registered window, so destroying a second instance leaves the first hooked.
TFTestBTB::~TFTestBTB() {
  std::lock_guard lock(g_btbHookMutex);
  if (g_btbWindow == this) {
    SetFrameHook(FrameHook::BackToBack, nullptr);
    g_btbWindow = nullptr;
  }
}

// Index 0 builds controller 1, with suffix "1" and default node 1; any other index builds
// controller 2, with suffix "2" and node 8. Each caption label is named "Label" plus the control's
// objectName, for example "LabelEnode1".
QWidget* TFTestBTB::BuildController(int index) {
  const bool first = index == 0;
  auto* group = new QGroupBox(first ? "CONTROLLER 1 " : "CONTROLLER 2 ", this);
  group->setObjectName(first ? "GroupController1" : "GroupController2");
  (first ? GroupController1 : GroupController2) = group;
  const std::string n = first ? "1" : "2";
  // With n "2", name("Lemgy", "_us") gives "Lemgy2_us", matching the member Lemgy2_us.
  const auto name = [&n](const char* stem, const char* tail = "") { return std::string(stem) + n + tail; };
  auto* grid = new QGridLayout(group);
  int row = 0;
  const auto add = [&](const char* caption, QWidget* control) {
    grid->addWidget(BtbLabel(group, (std::string("Label") + control->objectName().toStdString()).c_str(), caption),
                    row, 0);
    grid->addWidget(control, row, 1);
    ++row;
  };
  QLineEdit* node = BtbEdit(group, name("Enode").c_str(), first ? "1" : "8");
  QLineEdit* life = BtbEdit(group, name("Elifetime").c_str(), "1000");
  (first ? Enode1 : Enode2) = node;
  (first ? Elifetime1 : Elifetime2) = life;
  add("Node", node);
  add("LifeTime(ms)", life);
  // References to the member pointers, so the assignments below fill Lspeed1 or Lspeed2 directly.
  QLabel*& speed = first ? Lspeed1 : Lspeed2;
  QLabel*& current = first ? Lcurrent1 : Lcurrent2;
  QLabel*& warning = first ? Lwar1 : Lwar2;
  QLabel*& motorTemp = first ? Ltempmot1 : Ltempmot2;
  QLabel*& temp = first ? Ltemp1 : Ltemp2;
  QLabel*& emgy = first ? Lemgy1 : Lemgy2;
  QLabel*& emgyUs = first ? Lemgy1_us : Lemgy2_us;
  speed = BtbValue(group, name("Lspeed").c_str());
  current = BtbValue(group, name("Lcurrent").c_str());
  warning = BtbValue(group, name("Lwar").c_str());
  motorTemp = BtbValue(group, name("Ltempmot").c_str());
  temp = BtbValue(group, name("Ltemp").c_str());
  emgy = BtbValue(group, name("Lemgy").c_str());
  emgyUs = BtbValue(group, name("Lemgy", "_us").c_str());
  add("Speed(0.1Hz)", speed);
  add("Current(%)", current);
  add("Warning", warning);
  add("Motor Temp(\xB0" "C)", motorTemp);
  add("Temperature(\xB0" "C)", temp);
  add("Emergency UM", emgy);
  add("Emergency US", emgyUs);
  grid->setColumnStretch(1, 1);
  return group;
}

// Each Row binds a reference to its member pointer, so the loop both creates and stores each edit;
// the stretch after the last row keeps the rows at the top.
QWidget* TFTestBTB::BuildPause() {
  GroupPause = new QGroupBox("Pause Cycle  ", this);
  GroupPause->setObjectName("GroupPause");
  auto* grid = new QGridLayout(GroupPause);
  struct Row {
    QLineEdit*& edit;
    const char* name;
    const char* text;
    const char* caption;
  };
  const Row rows[] = {{Etempmot_stop, "Etempmot_stop", "120", "Motor Temperature >"},
                      {Etempmot_restart, "Etempmot_restart", "60", "Restart Motor Temperature <"},
                      {Etemp_stop, "Etemp_stop", "75", "Temperature >"},
                      {Etemp_restart, "Etemp_restart", "45", "Restart Temperature <"},
                      {Etimesleep_after_min, "Etimesleep_after_min", "60", "SLEEP(min)>"},
                      {Etimesleep, "Etimesleep", "60", "SLEEP(sec)"}};
  int r = 0;
  for (const Row& row : rows) {
    row.edit = BtbEdit(GroupPause, row.name, row.text);
    grid->addWidget(BtbLabel(GroupPause, (std::string("Label") + row.name).c_str(), row.caption), r, 0);
    grid->addWidget(row.edit, r, 1);
    ++r;
  }
  grid->setRowStretch(r, 1);
  return GroupPause;
}

// The gauges start at range 0..1 and value 0 until ShowGauges takes the monitor's maximum; trigger
// is checkable because triggerClick reads its checked state as armed or disarmed.
QWidget* TFTestBTB::BuildCanDebug() {
  GroupCanDebug = new QGroupBox("CanDebug ", this);
  GroupCanDebug->setObjectName("GroupCanDebug");
  auto* grid = new QGridLayout(GroupCanDebug);
  trigger = BtbButton(GroupCanDebug, "trigger", "Trigger");
  trigger->setCheckable(true);
  BSaveCanDebug = BtbButton(GroupCanDebug, "BSaveCanDebug", "SAVE");
  EPreFrame = BtbEdit(GroupCanDebug, "EPreFrame", "2000");
  EPostFrame = BtbEdit(GroupCanDebug, "EPostFrame", "1000");
  GaugePreTrig = new QProgressBar(GroupCanDebug);
  GaugePreTrig->setObjectName("GaugePreTrig");
  GaugePostTrig = new QProgressBar(GroupCanDebug);
  GaugePostTrig->setObjectName("GaugePostTrig");
  for (QProgressBar* gauge : {GaugePreTrig, GaugePostTrig}) {
    gauge->setRange(0, 1);
    gauge->setValue(0);
    gauge->setMinimumWidth(140);
  }
  grid->addWidget(trigger, 0, 0);
  grid->addWidget(BSaveCanDebug, 0, 1);
  grid->addWidget(BtbLabel(GroupCanDebug, "LabelPreTrig", " Frames PreTrigger"), 1, 0);
  grid->addWidget(EPreFrame, 1, 1);
  grid->addWidget(GaugePreTrig, 1, 2);
  grid->addWidget(BtbLabel(GroupCanDebug, "LabelPostTrig", " Frames PostTrigger"), 2, 0);
  grid->addWidget(EPostFrame, 2, 1);
  grid->addWidget(GaugePostTrig, 2, 2);
  return GroupCanDebug;
}

// The table has no headers or scrollbars and a fixed size, so width sums every column width plus
// both frame edges, and height is six rows of the 85% font plus 8 px each.
void TFTestBTB::BuildGrid() {
  GridConfigCycle = new QTableWidget(kBtbGridRows, kBtbGridColumns, this);
  GridConfigCycle->setObjectName("GridConfigCycle");
  QFont small = GridConfigCycle->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  GridConfigCycle->setFont(small);
  GridConfigCycle->horizontalHeader()->hide();
  GridConfigCycle->verticalHeader()->hide();
  GridConfigCycle->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  GridConfigCycle->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab moves on to the next control, arrows between cells.
  GridConfigCycle->setTabKeyNavigation(false);
  const QFontMetrics metrics(small);
  const int rowHeight = metrics.height() + 8;
  GridConfigCycle->verticalHeader()->setDefaultSectionSize(rowHeight);
  int width = 2 * GridConfigCycle->frameWidth();
  for (int c = 0; c < kBtbGridColumns; ++c) {
    const int w = (c == 0 ? metrics.horizontalAdvance("Cycle 0") + 16
                          : metrics.horizontalAdvance(QString::fromLatin1(kBtbGridHeaders[c])) + 8);
    GridConfigCycle->setColumnWidth(c, w);
    width += w;
  }
  for (int r = 0; r < kBtbGridRows; ++r) {
    for (int c = 0; c < kBtbGridColumns; ++c) {
      auto* item = new QTableWidgetItem;
      item->setTextAlignment(Qt::AlignCenter);
      // Header row, caption column, last row and the radio column are read-only; the radio column
      // is covered by a cell widget anyway.
      const bool fixed = r == 0 || c == 0 || r == kBtbGridRows - 1 || c == 2;
      if (fixed) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
      if (r == 0) {
        item->setText(QString::fromLatin1(kBtbGridHeaders[c]));
        item->setBackground(GridConfigCycle->palette().color(QPalette::Button));
      } else if (c == 0 && r < kBtbGridRows - 1) {
        item->setText(QString("Cycle %1").arg(r - 1));
        item->setBackground(GridConfigCycle->palette().color(QPalette::Button));
      }
      GridConfigCycle->setItem(r, c, item);
    }
  }
  // One panel per cycle row 1-4 in column 2. Its background is set by style sheet because the
  // panel covers the cell item's own background.
  for (int i = 0; i < 4; ++i) {
    RadioCell& cell = radios_[static_cast<std::size_t>(i)];
    cell.panel = new QWidget;
    cell.panel->setObjectName(QString("PanelMaster%1").arg(i));
    cell.panel->setAutoFillBackground(true);
    cell.panel->setStyleSheet(QString("QWidget { background-color: %1; }")
                                  .arg(GridConfigCycle->palette().color(QPalette::Base).name()));
    cell.c1 = new QRadioButton("C1", cell.panel);
    cell.c1->setObjectName(QString("RadioC1_%1").arg(i));
    cell.c2 = new QRadioButton("C2", cell.panel);
    cell.c2->setObjectName(QString("RadioC2_%1").arg(i));
    auto* row = new QHBoxLayout(cell.panel);
    row->setContentsMargins(2, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(cell.c1, 1);
    row->addWidget(cell.c2, 1);
    GridConfigCycle->setCellWidget(i + 1, 2, cell.panel);
  }
  // The radios need their room: the header text alone is narrower.
  const int radiosWidth = radios_[0].c1->sizeHint().width() + radios_[0].c2->sizeHint().width() + 8;
  if (GridConfigCycle->columnWidth(2) < radiosWidth) {
    width += radiosWidth - GridConfigCycle->columnWidth(2);
    GridConfigCycle->setColumnWidth(2, radiosWidth);
  }
  GridConfigCycle->setFixedSize(width, kBtbGridRows * rowHeight + 2 * GridConfigCycle->frameWidth());
}

// visible_ is passed to the model with each received frame by UpdateDataControlFromCan.
void TFTestBTB::showEvent(QShowEvent* event) {
  visible_.store(true);
  QWidget::showEvent(event);
  // Controller 1's node at each opening, selected: a typed node replaces
  // the one shown (added to it, 1 and a typed 5 drove node 15).
  ui::GiveFirstInput(Enode1);
}

void TFTestBTB::hideEvent(QHideEvent* event) {
  visible_.store(false);
  QWidget::hideEvent(event);
}

// Restores each edit to the value the model actually holds, looked up by objectName; setText does
// not raise textEdited.
void TFTestBTB::ShowEditsFromModel() {
  for (QLineEdit* edit : configEdits_)
    edit->setText(ui::ToQString(model_.EditText(edit->objectName().toStdString())));
}

// Model rows 0-3 go to grid rows 1-4, skipping column 0 (captions) and column 2 (radios); the last
// grid row is left as it is.
void TFTestBTB::ShowGridFromModel() {
  for (int i = 0; i < 4; ++i) {
    for (int c = 1; c < kBtbGridColumns; ++c) {
      if (c == 2) continue;
      GridConfigCycle->item(i + 1, c)->setText(ui::ToQString(model_.grid.cells[i][c]));
    }
    RadioCell& cell = radios_[static_cast<std::size_t>(i)];
    const bench::MasterMark mark = model_.grid.mark[i];
    // Neither marked (a file may say so) needs the buttons unlinked a moment.
    cell.c1->setAutoExclusive(false);
    cell.c2->setAutoExclusive(false);
    cell.c1->setChecked(mark == bench::MasterMark::C1);
    cell.c2->setChecked(mark == bench::MasterMark::C2);
    cell.c1->setAutoExclusive(true);
    cell.c2->setAutoExclusive(true);
  }
  GridConfigCycleDrawCell();
}

// Reads the cells and radios back into model rows 0-3. A checked C2 gives C2, else a checked C1
// gives C1, else None.
void TFTestBTB::ReadGridIntoModel() {
  for (int i = 0; i < 4; ++i) {
    for (int c = 1; c < kBtbGridColumns; ++c) {
      if (c == 2) continue;
      model_.grid.cells[i][c] = ui::FromQString(GridConfigCycle->item(i + 1, c)->text());
    }
    const RadioCell& cell = radios_[static_cast<std::size_t>(i)];
    model_.grid.mark[i] = cell.c2->isChecked()   ? bench::MasterMark::C2
                          : cell.c1->isChecked() ? bench::MasterMark::C1
                                                 : bench::MasterMark::None;
  }
}

// model_.currentRow is 0-based, with -1 meaning no row: currentRow 2 paints grid row 3 and
// radios_[2], and every other row gets the base colour again.
void TFTestBTB::GridConfigCycleDrawCell() {
  const int highlighted = model_.currentRow >= 0 ? model_.currentRow + 1 : -1;
  const QColor normal = GridConfigCycle->palette().color(QPalette::Base);
  for (int r = 1; r < kBtbGridRows; ++r) {
    const QColor colour = r == highlighted ? kBtbCurrentRowColour : normal;
    for (int c = 0; c < kBtbGridColumns; ++c) {
      // Rows 1-4 keep the button colour in column 0; the last row's column 0 is repainted along
      // with the rest.
      if (c == 0 && r < kBtbGridRows - 1) continue;  // the fixed column keeps its colour
      GridConfigCycle->item(r, c)->setBackground(colour);
    }
    // Only rows 1-4 carry a radio panel, at radios_ index r - 1.
    if (r <= 4) {
      // The panel lies over the cell: it takes the cell's colour.
      radios_[static_cast<std::size_t>(r - 1)].panel->setStyleSheet(
          QString("QWidget { background-color: %1; }").arg(colour.name()));
    }
  }
}

// The model is reset under the lock, because the receive thread reads it, including the
// controllers' nodes, under the same lock.
void TFTestBTB::InitDataConfig() {
  {
    std::lock_guard lock(g_btbHookMutex);
    model_.InitDataConfig();
  }
  ShowEditsFromModel();
  ShowGridFromModel();
}

// Redraws afterwards because the model may move currentRow while searching for the next cycle.
bool TFTestBTB::GetNextCycle() {
  const bool found = model_.GetNextCycle();
  GridConfigCycleDrawCell();
  return found;
}

// The model validates and stores the text under the lock. If it refuses, a message names the
// refused text and the edit goes back to the model's value.
void TFTestBTB::EditChange(QLineEdit* edit) {
  const std::string text = ui::FromQString(edit->text());
  bool stored = false;
  {
    std::lock_guard lock(g_btbHookMutex);
    stored = model_.EditChange(edit->objectName().toStdString(), text);
  }
  if (stored) return;
  ui::ShowExceptionBox(bench::BtbEditRefusalText(edit->objectName().toStdString(), text));
  // The edit shows the value in use again (the test would run with it, not
  // with the refused text), selected for the next try.
  edit->setText(ui::ToQString(model_.EditText(edit->objectName().toStdString())));
  edit->selectAll();
}

// Clearing pendingLabels_ makes a refresh already queued draw nothing, since it receives 0, before
// the labels go back to "N/A".
void TFTestBTB::ResetDataControlFromCan() {
  model_.ResetDataControlFromCan();
  pendingLabels_.store(0);
  for (QLabel* label : {Lspeed1, Lspeed2, Lcurrent1, Lcurrent2, Lwar1, Lwar2, Ltempmot1, Ltempmot2, Ltemp1, Ltemp2,
                        Lemgy1, Lemgy2, Lemgy1_us, Lemgy2_us})
    label->setText("N/A");
}

// Received values are cleared before the model starts, so the labels show nothing left over from
// an earlier run.
void TFTestBTB::BstartClick() {
  ResetDataControlFromCan();
  model_.BstartClick();
  ShowScheduler();
}

void TFTestBTB::BstopClick() {
  model_.BstopClick();
  ShowScheduler();
}

void TFTestBTB::BpauseClick() {
  model_.BpauseClick();
  ShowScheduler();
}

// Cells typed into the grid reach the model before the tick uses them. The row is redrawn only
// when the tick moved it, and the monitor hears about the trigger only when the flag flips either
// way.
void TFTestBTB::TimerSchedulerTimer() {
  const bool triggerBefore = model_.canDebugTrigger.load() != 0;
  ReadGridIntoModel();
  const int rowBefore = model_.currentRow;
  model_.TimerSchedulerTimer();
  ShowScheduler();
  if (model_.currentRow != rowBefore) GridConfigCycleDrawCell();
  const bool triggerNow = model_.canDebugTrigger.load() != 0;
  if (triggerNow != triggerBefore && BtbWindowHooks().SetCanDebugTrigger)
    BtbWindowHooks().SetCanDebugTrigger(triggerNow);
  ShowGauges();
}

// Mirrors the model's status text, colour, times, button states and the scheduler timer's enable
// after each change.
void TFTestBTB::ShowScheduler() {
  Lstatus->setText(ui::ToQString(model_.status));
  QPalette palette = Lstatus->palette();
  palette.setColor(QPalette::WindowText, model_.statusRed ? QColor(Qt::red) : QColor(Qt::black));
  Lstatus->setPalette(palette);
  Lworktime->setText(ui::ToQString(model_.workTime));
  Ltotworktime->setText(ui::ToQString(model_.totalWorkTime));
  Bstart->setEnabled(model_.startEnabled);
  Bstop->setEnabled(model_.stopEnabled);
  Bpause->setEnabled(model_.pauseEnabled);
  TimerScheduler->SetEnabled(model_.timerEnabled);
}

// Each gauge's maximum is at least 1 and its position is clamped into range: {position 250,
// maximum 0} shows 1 of 1, and a negative position shows 0.
void TFTestBTB::ShowGauges() {
  const BtbHooks& hooks = BtbWindowHooks();
  const auto show = [](QProgressBar* gauge, const std::function<BtbGauge()>& source) {
    if (!source) return;
    const BtbGauge g = source();
    gauge->setMaximum(std::max(1, g.maximum));
    gauge->setValue(std::clamp(g.position, 0, gauge->maximum()));
  };
  show(GaugePreTrig, hooks.MonitorPreGauge);
  show(GaugePostTrig, hooks.MonitorPostGauge);
}

bool TFTestBTB::GetTxPdo(int slot, CanFrame& frame) { return model_.GetTxPdo(slot, frame); }

// Slots outside 0-3 give false without reading the model.
bool TFTestBTB::BtbPdoActive(int slot) const {
  return slot >= 0 && slot < 4 && model_.btbPdoActive[static_cast<std::size_t>(slot)].load() != 0;
}

// Runs on the receive thread under the lock. The model returns the index of the controller the
// frame belongs to, or a negative value for a frame it does not take.
void TFTestBTB::UpdateDataControlFromCan(const CanFrame& frame) {
  std::lock_guard lock(g_btbHookMutex);
  TFTestBTB* window = g_btbWindow;
  if (window == nullptr) return;
  const int index = window->model_.UpdateDataControlFromCan(frame, window->visible_.load());
  if (index < 0) return;
  // The identifier minus the controller's node gives the function code: 0x080 is EMCY, 0x081 is
  // EMCY "us", 0x180 is TPDO1, and any other taken frame counts as TPDO2.
  const std::uint32_t function = frame.identifier - window->model_.controllers[static_cast<std::size_t>(index)].node;
  const unsigned bit = function == 0x080 ? kBtbEmcyBit : function == 0x081 ? kBtbEmcyUsBit : function == 0x180 ? kBtbPdo1Bit : kBtbPdo2Bit;
  // Four bits per controller: a TPDO1 of controller 2 (index 1) gives 4 << 4 = 0x40.
  const unsigned mask = bit << (4 * index);
  // Only the first bit set since the last exchange queues a refresh; later frames add their bits
  // to the same pending set.
  if (window->pendingLabels_.fetch_or(mask) != 0) return;  // a refresh is already on its way
  ui::PostToUi([] {
    // The window may have been destroyed between posting and running, so the pointer is read again
    // here.
    if (g_btbWindow == nullptr) return;
    // Takes and clears every pending bit in one step, so bits set after this point queue a new
    // refresh.
    g_btbWindow->ShowReceived(g_btbWindow->pendingLabels_.exchange(0));
  });
}

// The low four bits belong to controller 1 and the next four to controller 2. Example: 0x14
// updates controller 1's speed and current and controller 2's EMCY label.
void TFTestBTB::ShowReceived(unsigned changed) {
  for (int i = 0; i < 2; ++i) {
    const unsigned bits = (changed >> (4 * i)) & 0xF;
    if (bits == 0) continue;
    const bench::BtbController& c = model_.controllers[static_cast<std::size_t>(i)];
    const bool first = i == 0;
    if (bits & kBtbEmcyBit) (first ? Lemgy1 : Lemgy2)->setText(QString::number(c.emergencyCode.load()));
    if (bits & kBtbEmcyUsBit) (first ? Lemgy1_us : Lemgy2_us)->setText(QString::number(c.emergencyCodeUs.load()));
    if (bits & kBtbPdo1Bit) {
      (first ? Lspeed1 : Lspeed2)->setText(QString::number(c.speed.load()));
      (first ? Lcurrent1 : Lcurrent2)->setText(QString::number(c.current.load()));
    }
    if (bits & kBtbPdo2Bit) {
      (first ? Lwar1 : Lwar2)->setText(QString::number(c.warning.load()));
      (first ? Ltempmot1 : Ltempmot2)->setText(QString::number(c.motorTemperature.load()));
      (first ? Ltemp1 : Ltemp2)->setText(QString::number(static_cast<int>(c.temperature.load())));
    }
  }
}

// The grid is read into the model so that cells being typed are saved. The edits' texts go to the
// file in configEdits_ order, and a failed save reports the path and the error.
void TFTestBTB::SaveConfigClick() {
  ui::FileRequest request;
  request.kind = ui::FileRequest::Kind::Save;
  request.filter = "TXT File (*.txt)|*.txt";
  request.defaultExt = "txt";
  const auto path = ui::AskFile(request);
  if (!path) return;
  ReadGridIntoModel();
  std::array<std::string, 10> texts;
  for (std::size_t i = 0; i < configEdits_.size(); ++i) texts[i] = ui::FromQString(configEdits_[i]->text());
  std::string error;
  if (!bench::SaveBtbConfigFile(*path, texts, model_.grid, &error))
    ui::MessageDlg("Cannot save " + path->string() + ": " + error, ui::MsgIcon::Error, ui::Ok);
}

// Loading writes to the model under the lock because it changes data the receive thread matches
// frames against. If the file was not loaded, nothing on screen changes.
void TFTestBTB::LoadConfigClick() {
  ui::FileRequest request;
  request.kind = ui::FileRequest::Kind::Open;
  request.filter = "TXT File (*.txt)|*.txt";
  request.defaultExt = "txt";
  const auto path = ui::AskFile(request);
  if (!path) return;
  ReadGridIntoModel();
  bench::BtbConfigLoad load;
  {
    std::lock_guard lock(g_btbHookMutex);
    load = bench::LoadBtbConfigFile(*path, model_);
  }
  if (!load.loaded) return;
  ShowGridFromModel();
  // Also after a bad token: the fields read before it are in use, and the
  // edits must not show others.
  ShowEditsFromModel();
  if (!load.result.ok) ui::ShowExceptionBox(load.result.error);
}

// Passes the typed frame counts to the monitor unchecked, marks CAN-debug armed in the model and
// in the monitor's capture, and runs the gauge timer only while armed.
void TFTestBTB::triggerClick() {
  const bool on = trigger->isChecked();
  const BtbHooks& hooks = BtbWindowHooks();
  if (hooks.MonitorTrigger)
    hooks.MonitorTrigger(ui::FromQString(EPreFrame->text()), ui::FromQString(EPostFrame->text()), on);
  model_.canDebugArmed = on ? 1 : 0;
  if (hooks.SetCanDebugArmed) hooks.SetCanDebugArmed(on);
  TimerGauges->SetEnabled(on);
  ShowGauges();
}

// The monitor performs the save; without the hook the button does nothing.
void TFTestBTB::BSaveCanDebugClick() {
  if (BtbWindowHooks().MonitorSave) BtbWindowHooks().MonitorSave();
}
