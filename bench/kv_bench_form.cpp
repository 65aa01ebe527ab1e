/*
 * Builds the bench window from a DUT panel (index 0) and a BACK panel (index 1), each with speed
 * and torque wheels, START/STOP/RESET, live value boxes and setup values, plus a mode selector and
 * the save, view and export commands. On each tick a timer thread calls Main, which copies the
 * edits into the model, runs model_.Main and then mirrors the model's wheels, statuses and gauge
 * limits back into the widgets. CAN frames reach the model's bus through a static frame hook that
 * follows the atomic g_benchBus pointer, which is set only while the window exists. A separate 20
 * ms Qt timer repaints labels and gauges from the objects' values, and message boxes the model
 * collects are shown later through the event loop.
 */
#include "bench/kv_bench_form.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_export.h"
#include "bench/kv_bench_hooks.h"
#include "bench/kv_bench_points_form.h"
#include "bench/kv_bench_running_form.h"
#include "bench/kv_bench_setup_form.h"
#include "core/can/front_end.h"
#include "core/can/front_end_seams.h"
#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "foundation/client_profiles.h"
#include "foundation/language_texts.h"
#include "foundation/program_globals.h"
#include "platform/os/ticks.h"
#include "platform/os/timer_thread.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/wheel.h"

// The hooks are a function-local static created on the first call and shared by every window.
// Hooks left empty make their callers fall back or do nothing.
KvBenchHooks& KvBenchWindowHooks() {
  static KvBenchHooks hooks;
  return hooks;
}

namespace {

namespace obj = bench::obj;

// The bus the frame hook feeds: the bench window's while it exists.
std::atomic<bench::BenchBus*> g_benchBus{nullptr};

// Describes one live-value box. The object field indexes the panel's labels and gauges, and a null
// gauge or limit means the box has no bar or no edit.
struct ValueGroup {
  const char* caption;  // cp1252
  const char* label;
  int object;  // -1: a label that is not updated
  const char* gauge;
  const char* limit;
  const char* limitDefault;
};

// Captions are cp1252 text converted by ui::ToQString; limitDefault is the starting text of each
// limit edit.
const ValueGroup kValueGroups[] = {
    {" Temperature  \xB0" "C", "LTemperature", obj::Temperature, "GTemperature", "ETemperatureLimit", "90"},
    {"Motor Temp. \xB0" "C", "LMotTemperature", obj::MotorTemperature, "GMotTemperature", "EMotTemperatureLimit",
     "130"},
    {"Motor Current Arms", "LMotCurrent", obj::MotorCurrent, "GMotCurrent", nullptr, nullptr},
    {"Motor Speed rpm", "LSpeed", obj::Speed, "GSpeed", "ESpeedLimit", "5000"},
    {"Motor Voltage Vrms", "LMotVoltage", obj::MotorVoltage, nullptr, nullptr, nullptr},
    {"Torque Nm", "LTorque", obj::Torque, nullptr, nullptr, nullptr},
    {"Motor Power Watt", "LMotPower", obj::MotorPower, nullptr, nullptr, nullptr},
    {"DC Power Watt", "LDcPower", obj::DcPower, nullptr, nullptr, nullptr},
    {"Battery Current A", "LBatteryCurrent", obj::BatteryCurrent, nullptr, nullptr, nullptr},
    {"Gamma Angle \xB0", "LGammaAngle", -1, nullptr, nullptr, nullptr},
    {"Voltage Angle \xB0", "LVoltageAngle", -1, nullptr, nullptr, nullptr},
};

// Describes one setup line. The object field indexes the panel's labels, except for the two
// negative markers.
struct SetupRow {
  const char* caption;
  const char* label;
  int object;  // -1: the status text; -2: the node edit
};

// BuildPanel lays these out two per grid row, so ten entries give five rows.
const SetupRow kSetupRows[] = {
    {"Motor Pair Poles: ", "LMotPairPoles", obj::PolePairs},
    {"Feedback  Poles: ", "LFeedBackPoles", 28},
    {"Set Battery:", "LNominalBatt", obj::NominalBattery},
    {"Set Current:", "LNominalImax", obj::NominalCurrent},
    {"Code Alarm:", "LAlarm", obj::Alarm},
    {"Code Alarm us:", "LAlarm_us", obj::AlarmUs},
    {"Code Warning:", "LWarning", obj::Warning},
    {"Status:", "LStatus", -1},
    {"Protocol :", "Lproto", 31},
    {"Can Node:", "ECannode", -2},
};

// The selector's items and the modes they choose.
const char* const kModeItems[] = {"IDLE",       "Manual",        "Back Manual Brake", "Dut Manual Brake", "Acq.Sensor",
                                  "Verify Offset", "SaturationCurve", "MTPA",             "Running"};
// Must stay index-aligned with kModeItems: a radio's button id is its index in both arrays, so
// reordering one alone would select the wrong mode.
const bench::BenchMode kItemModes[] = {
    bench::BenchMode::Idle,         bench::BenchMode::Manual,          bench::BenchMode::BackBrakes,
    bench::BenchMode::DutBrakes,    bench::BenchMode::AcqSensor,       bench::BenchMode::VerifyOffset,
    bench::BenchMode::SaturationCurve, bench::BenchMode::Mtpa,         bench::BenchMode::Running};

// Boxes hold their controls close: with both panels side by side the bench
// fits a 1024 x 768 screen whole.
constexpr QMargins kBoxMargins(6, 2, 6, 4);
constexpr int kBoxSpacing = 4;

// Appends the panel suffix: Named("BStart", 0) gives "BStartDut" and index 1 gives "BStartBack".
QString Named(const char* name, int index) { return QString(name) + (index == 0 ? "Dut" : "Back"); }

// Turns an export fault into the error box text; None gives an empty string.
std::string ExportFaultText(const bench::XlsxResult& result) {
  switch (result.fault) {
    case bench::XlsxFault::TooFewSheets: return "The spreadsheet template has fewer than four worksheets";
    case bench::XlsxFault::TooLarge: return "The spreadsheet template is too large";
    case bench::XlsxFault::NotATemplate: return "The spreadsheet template cannot be read";
    case bench::XlsxFault::SameAsTarget: return "The export may not replace the spreadsheet template";
    case bench::XlsxFault::BadCell: return "The spreadsheet template holds a bad cell reference";
    case bench::XlsxFault::WriteFailed: return "The workbook cannot be written: " + result.detail;
    case bench::XlsxFault::None: break;
  }
  return {};
}

}  // namespace

// Both panels are built first because the layout below places panels[0].box and panels[1].box on
// either side of the equipment box.
TFKvBench::TFKvBench(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("FKvBench");
  setWindowTitle("Kovo BenchTest V0.0");
  for (int i = 0; i < 2; ++i) BuildPanel(i);
  auto* equipment = new QGroupBox("Equipment", this);
  equipment->setObjectName("Equipment");
  equipment->setMinimumWidth(90);

  GMode = new QGroupBox("Mode", this);
  GMode->setObjectName("GMode");
  modeGroup_ = new QButtonGroup(this);
  auto* modeGrid = new QGridLayout(GMode);
  modeGrid->setContentsMargins(kBoxMargins);
  modeGrid->setVerticalSpacing(kBoxSpacing);
  // Nine radios fill a 3 x 3 grid at row item/3 and column item%3, and item 0, IDLE, starts
  // checked.
  for (int item = 0; item < 9; ++item) {
    auto* radio = new QRadioButton(kModeItems[item], GMode);
    radio->setObjectName(QString("GMode%1").arg(item));
    modeItems[static_cast<std::size_t>(item)] = radio;
    modeGroup_->addButton(radio, item);
    modeGrid->addWidget(radio, item / 3, item % 3);
  }
  modeItems[0]->setChecked(true);
  // On any click GModeClick reads the checked id again instead of using the clicked id.
  connect(modeGroup_, &QButtonGroup::idClicked, this, [this](int) { GModeClick(); });

  auto button = [this](const char* name, const char* caption) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(name);
    return b;
  };
  BSaveData = button("BSaveData", "F5 Save Point");
  BSaveFile = button("BSaveFile", "F6 Save File");
  BViewPoint = button("BViewPoint", "F7 View Point");
  BExcel = button("BExcel", "Export To Excel");
  BitBtn1 = button("BitBtn1", "Close");
  connect(BSaveData, &QPushButton::clicked, this, &TFKvBench::BSaveDataClick);
  connect(BSaveFile, &QPushButton::clicked, this, &TFKvBench::BSaveFileClick);
  connect(BViewPoint, &QPushButton::clicked, this, &TFKvBench::BViewPointClick);
  connect(BExcel, &QPushButton::clicked, this, &TFKvBench::BExcelClick);
  connect(BitBtn1, &QPushButton::clicked, this, &QWidget::close);

  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(panels[0].box, 0, 0);
  layout->addWidget(equipment, 0, 1);
  layout->addWidget(panels[1].box, 0, 2);
  auto* bottom = new QHBoxLayout();
  bottom->addWidget(GMode, 1);
  auto* commands = new QGridLayout();
  commands->addWidget(BSaveData, 0, 0);
  commands->addWidget(BSaveFile, 1, 0);
  commands->addWidget(BViewPoint, 2, 0);
  commands->addWidget(BExcel, 0, 1);
  commands->addWidget(BitBtn1, 2, 1);
  // Every command button gets the width of the widest size hint, so the two columns line up.
  int widest = 0;
  for (QPushButton* b : {BSaveData, BSaveFile, BViewPoint, BExcel, BitBtn1}) widest = std::max(widest, b->sizeHint().width());
  for (QPushButton* b : {BSaveData, BSaveFile, BViewPoint, BExcel, BitBtn1}) b->setMinimumWidth(widest);
  bottom->addLayout(commands);
  layout->addLayout(bottom, 1, 0, 1, 3);

  // A held +/- button first repeats after 400 ms, and TimerPremutoTimer shortens the interval from
  // there.
  premuto_ = new QTimer(this);
  premuto_->setObjectName("TimerPremuto");
  premuto_->setInterval(400);
  connect(premuto_, &QTimer::timeout, this, &TFKvBench::TimerPremutoTimer);
  // Redraws labels and gauges; FormShow starts it, not the constructor.
  graphRefresh_ = new QTimer(this);
  graphRefresh_->setObjectName("TimerGraphRefresh");
  graphRefresh_->setInterval(20);
  connect(graphRefresh_, &QTimer::timeout, this, &TFKvBench::TimerGraphRefreshTimer);

  // F5-F7 act while the bench is visible, whichever window has the focus.
  const int keys[] = {Qt::Key_F5, Qt::Key_F6, Qt::Key_F7};
  // Each key index matches a command in FunctionKey: 0 is F5 save point, 1 is F6 save file and 2
  // is F7 view point.
  for (int k = 0; k < 3; ++k) {
    keys_[static_cast<std::size_t>(k)] = new QShortcut(QKeySequence(keys[k]), this);
    keys_[static_cast<std::size_t>(k)]->setContext(Qt::ApplicationShortcut);
    connect(keys_[static_cast<std::size_t>(k)], &QShortcut::activated, this, [this, k] { FunctionKey(k); });
  }

  // The model sends frames and checks that the engine is idle only through these callbacks, which
  // read CurrentOperation and PendingRequests.
  model_.transmit = [](const CanFrame& frame) { return CanFrontEnd::Transmit(0, frame); };
  model_.operationIdle = [] { return CurrentOperation.load() == 0; };
  model_.requestsIdle = [] { return PendingRequests.load() == 0; };

  // The timer thread is created here but started in FormShow, and the front end can stop and
  // delete it through the seam. The bus pointer is published before the frame hook is set, so the
  // first hooked frame finds a bus.
  timer_ = std::make_unique<os::TimerThread>(true);
  timer_->Interval = 20;
  timer_->SetOnTimer([this](os::TimerThread*) { Main(); });
  CanFrontEnd::FrontEndSeams().DeleteBenchTimerThread = [this] { DeleteBenchTimerThread(); };
  g_benchBus.store(&model_.bus);
  SetFrameHook(FrameHook::Bench, &TFKvBench::Receive);
  resize(sizeHint());
}

// Teardown runs in reverse order. The hook and bus pointer go first, so no frame reaches model_
// while it is destroyed, then the seam, then the timer thread whose ticks call Main.
TFKvBench::~TFKvBench() {
  SetFrameHook(FrameHook::Bench, nullptr);
  g_benchBus.store(nullptr);
  CanFrontEnd::FrontEndSeams().DeleteBenchTimerThread = nullptr;
  timer_.reset();
}

// Static so it can serve as a frame hook; while no bus is published the frame is dropped.
void TFKvBench::Receive(const CanFrame& frame) {
  if (bench::BenchBus* bus = g_benchBus.load()) bus->Receive(frame);
}

// Every widget of the panel takes its name suffix from Named, so the DUT and back panels share the
// same base names.
void TFKvBench::BuildPanel(int index) {
  Panel& p = panels[static_cast<std::size_t>(index)];
  p.box = new QGroupBox(index == 0 ? " DUT" : " BACK", this);
  p.box->setObjectName(Named("Panel", index));
  auto* layout = new QVBoxLayout(p.box);
  layout->setContentsMargins(4, 2, 4, 4);
  layout->setSpacing(kBoxSpacing);

  // Wheels and commands.
  auto* controls = new QHBoxLayout();
  auto small = [&](const char* name, const char* caption) {
    auto* b = new QPushButton(caption, p.box);
    b->setObjectName(Named(name, index));
    b->setFixedWidth(28);
    return b;
  };
  // Builds one column with a wheel, its caption button, a value label and -/+ buttons; clicking
  // the caption sets the wheel back to 0.
  auto wheelColumn = [&](ui::Wheel*& wheel, QLabel*& value, QPushButton*& minus, QPushButton*& plus,
                         QPushButton*& caption, const char* wheelName, const char* valueName, const char* minusName,
                         const char* plusName, const char* captionName, const char* captionText, int max, int start) {
    auto* column = new QGridLayout();
    caption = new QPushButton(captionText, p.box);
    caption->setObjectName(Named(captionName, index));
    caption->setFlat(true);
    wheel = new ui::Wheel(p.box);
    wheel->setObjectName(Named(wheelName, index));
    wheel->setRange(0, max);
    wheel->setValue(start);
    value = new QLabel(QString::number(start), p.box);
    value->setObjectName(Named(valueName, index));
    value->setAlignment(Qt::AlignCenter);
    value->setMinimumWidth(value->fontMetrics().horizontalAdvance("00000"));
    minus = small(minusName, "-");
    plus = small(plusName, "+");
    column->addWidget(caption, 0, 0, 1, 2);
    column->addWidget(wheel, 1, 0, 1, 2, Qt::AlignHCenter);
    column->addWidget(value, 2, 0, 1, 2);
    column->addWidget(minus, 3, 0);
    column->addWidget(plus, 3, 1);
    controls->addLayout(column);
    connect(caption, &QPushButton::clicked, this, [this, wheel] { LabelWheelClick(wheel); });
    // One handler shape serves both wheels of a panel and tells them apart by pointer: the speed
    // wheel writes wheels[index].speed and the torque wheel writes torque.
    connect(wheel, &QAbstractSlider::valueChanged, this, [this, value, index, wheel](int position) {
      value->setText(QString::number(position));  // VrWheelChange
      bench::BenchWheels& w = model_.wheels[static_cast<std::size_t>(index)];
      if (wheel == panels[static_cast<std::size_t>(index)].VrTargetSpeed) w.speed = position;
      else w.torque = position;
    });
    // A right click goes to the ChangeWheel hook when one is set and otherwise does nothing.
    wheel->onRightClick = [](ui::Wheel* target) {  // VrWheelMouseDown
      if (const auto& change = KvBenchWindowHooks().ChangeWheel) change(target);
    };
    // A press steps the wheel once at once and starts the repeat, and releasing either button
    // stops it.
    connect(minus, &QPushButton::pressed, this, [this, wheel] { StartTimer(wheel, -1); });
    connect(plus, &QPushButton::pressed, this, [this, wheel] { StartTimer(wheel, 1); });
    connect(minus, &QPushButton::released, this, &TFKvBench::MiniBOnMouseUp);
    connect(plus, &QPushButton::released, this, &TFKvBench::MiniBOnMouseUp);
  };
  wheelColumn(p.VrTargetSpeed, p.LTargetSpeed, p.BTargetSpeedMinus, p.BTargetSpeedPlus, p.LWheelSetpoint,
              "VrTargetSpeed", "LTargetSpeed", "BTargetSpeedMinus", "BTargetSpeedPlus", "LWheelSetpoint", "SETPOINT",
              1000, 0);
  const int torqueStart = index == 0 ? 255 : 0;
  wheelColumn(p.VrTorqueLimit, p.LTorqueLimit, p.BTorqueLimitMinus, p.BTorqueLimitPlus, p.LWheelTorque,
              "VrTorqueLimit", "LTorqueLimit", "BTorqueLimitMinus", "BTorqueLimitPlus", "LWheelTorque", "TORQUE", 255,
              torqueStart);
  // The wheel's start value was set before its valueChanged handler was connected, so the model's
  // torque is set here to match: 255 for the DUT panel and 0 for the back panel.
  model_.wheels[static_cast<std::size_t>(index)].torque = torqueStart;
  auto* commandColumn = new QVBoxLayout();
  // Each command button forwards its panel index and command to the model.
  auto command = [&](QPushButton*& b, const char* name, const char* caption, bench::BenchCommand which) {
    b = new QPushButton(caption, p.box);
    b->setObjectName(Named(name, index));
    commandColumn->addWidget(b);
    connect(b, &QPushButton::clicked, this, [this, index, which] { FunctionClick(index, which); });
  };
  command(p.BStart, "BStart", "START", bench::BenchCommand::Start);
  command(p.BStop, "BStop", "STOP", bench::BenchCommand::Stop);
  command(p.BReset, "BReset", "RESET", bench::BenchCommand::Reset);
  p.SBw = new QCheckBox("BWD", p.box);
  p.SBw->setObjectName(Named("SBw", index));
  connect(p.SBw, &QCheckBox::toggled, this,
          [this, index](bool on) { model_.wheels[static_cast<std::size_t>(index)].backward = on; });
  commandColumn->addWidget(p.SBw);
  commandColumn->addStretch(1);
  controls->addLayout(commandColumn);
  controls->addStretch(1);
  layout->addLayout(controls);

  // Live values.
  auto* values = new QGridLayout();
  values->setSpacing(kBoxSpacing);
  int slot = 0;
  for (const ValueGroup& g : kValueGroups) {
    auto* group = new QGroupBox(ui::ToQString(g.caption), p.box);
    // g.label + 1 drops the leading letter, so "LTemperature" on the DUT panel gives
    // "GroupTemperatureDut".
    group->setObjectName(Named((std::string("Group") + (g.label + 1)).c_str(), index));
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(kBoxMargins);
    auto* column = new QVBoxLayout();
    auto* label = new QLabel("0", group);
    label->setObjectName(Named(g.label, index));
    QFont big = label->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    label->setFont(big);
    // Sized for "-00000.0" in the enlarged bold font, so changing values do not resize the box.
    label->setMinimumWidth(QFontMetrics(big).horizontalAdvance("-00000.0"));
    column->addWidget(label);
    if (g.object >= 0) p.labels[static_cast<std::size_t>(g.object)] = label;
    // Only three boxes have a limit edit, and the object decides which of the panel's three limit
    // pointers it fills.
    if (g.limit) {
      auto* edit = new QLineEdit(g.limitDefault, group);
      edit->setObjectName(Named(g.limit, index));
      edit->setMaximumWidth(60);
      column->addWidget(edit);
      if (g.object == obj::Temperature) p.ETemperatureLimit = edit;
      else if (g.object == obj::MotorTemperature) p.EMotTemperatureLimit = edit;
      else p.ESpeedLimit = edit;
    }
    column->addStretch(1);
    row->addLayout(column, 1);
    // Gauges run from 0 to 100 until AfterTick sets their maximum from the limits or the nominal
    // current.
    if (g.gauge) {
      auto* gauge = new QProgressBar(group);
      gauge->setObjectName(Named(g.gauge, index));
      gauge->setOrientation(Qt::Vertical);
      gauge->setTextVisible(false);
      gauge->setRange(0, 100);
      gauge->setValue(0);
      gauge->setFixedSize(14, 56);
      row->addWidget(gauge);
      p.gauges[static_cast<std::size_t>(g.object)] = gauge;
    }
    // Three boxes per row, so the eleven boxes fill rows 0-3.
    values->addWidget(group, slot / 3, slot % 3);
    ++slot;
  }
  layout->addLayout(values);

  // Setup values.
  auto* setup = new QGroupBox("Setup", p.box);
  setup->setObjectName(Named("Setup", index));
  auto* form = new QGridLayout(setup);
  form->setContentsMargins(kBoxMargins);
  form->setHorizontalSpacing(kBoxSpacing);
  form->setVerticalSpacing(2);
  int line = 0;
  for (const SetupRow& r : kSetupRows) {
    auto* caption = new QLabel(r.caption, setup);
    caption->setObjectName(Named((std::string("Caption") + (r.label + 1)).c_str(), index));
    form->addWidget(caption, line / 2, (line % 2) * 2);
    QWidget* value = nullptr;
    if (r.object == -2) {
      // ReadEdits copies this text into limitEdits[index] on every tick; it starts as "8" on the
      // DUT panel and "40" on the back panel.
      p.ECannode = new QLineEdit(index == 0 ? "8" : "40", setup);
      p.ECannode->setMaximumWidth(60);
      value = p.ECannode;
    } else {
      auto* label = new QLabel(r.object == -1 ? "IDLE" : "0", setup);
      // Labels are sized for the widest text they are expected to hold, so the form does not
      // shift.
      label->setMinimumWidth(label->fontMetrics().horizontalAdvance(r.object == -1 ? "LIMIT MOT.TEMPERATURE" : "00000"));
      if (r.object == -1) p.LStatus = label;
      else p.labels[static_cast<std::size_t>(r.object)] = label;
      value = label;
    }
    value->setObjectName(Named(r.label, index));
    form->addWidget(value, line / 2, (line % 2) * 2 + 1);
    ++line;
  }
  layout->addWidget(setup);
  layout->addStretch(1);
}

// FormShow runs on each show until Initialised() is true.
void TFKvBench::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!Initialised()) FormShow();
}

// Order matters here: limits and graph objects are set up before the timer thread starts ticking,
// and the bus is marked initialised after that.
void TFKvBench::FormShow() {
  GModeClick();
  InitGraphPointerControl();
  if (timer_) timer_->SetRunning(1);
  model_.bus.initialised = true;
  graphRefresh_->start();
}

// Fills the model from the edits before the first tick.
void TFKvBench::InitGraphPointerControl() {
  for (auto& c : model_.bus.controllers) bench::AssignObjGraph(c);
  // The limits as the edits hold them now.
  ReadEdits();
  model_.UpdateLimitControlVar();
  model_.torque.decimals = 1;
  model_.torque.divisor = 10;
  // The controllers' service words are profile data; without them none is sent.
  const auto& words = Profiles.Codes.BenchServiceWords;
  model_.bus.serviceWord1 = words ? std::optional<std::uint32_t>((*words)[0]) : std::nullopt;
  model_.bus.serviceWord2 = words ? std::optional<std::uint32_t>((*words)[1]) : std::nullopt;
  // The points window, when it exists, takes its layout from the bus.
  if (FKvBenchViewPoint) FKvBenchViewPoint->InitData(model_.bus);
}

void TFKvBench::FunctionClick(int index, bench::BenchCommand command) { model_.FunctionClick(index, command); }

// Disables every panel's speed controls, then enables only those the chosen mode drives. When no
// radio is checked, item 0, IDLE, is used.
void TFKvBench::GModeClick() {
  for (const Panel& p : panels) {
    for (QWidget* w : std::initializer_list<QWidget*>{p.VrTargetSpeed, p.BTargetSpeedMinus, p.BTargetSpeedPlus, p.SBw})
      w->setEnabled(false);
  }
  auto enableSpeed = [this](int index) {
    const Panel& p = panels[static_cast<std::size_t>(index)];
    for (QWidget* w : std::initializer_list<QWidget*>{p.VrTargetSpeed, p.BTargetSpeedMinus, p.BTargetSpeedPlus, p.SBw})
      w->setEnabled(true);
  };
  const int item = std::max(0, modeGroup_->checkedId());
  const bench::BenchMode mode = kItemModes[item];
  model_.mode = mode;
  switch (mode) {
    case bench::BenchMode::Manual:
      enableSpeed(0);
      enableSpeed(1);
      break;
    case bench::BenchMode::BackBrakes:
      enableSpeed(0);
      break;
    case bench::BenchMode::DutBrakes:
      enableSpeed(1);
      break;
    case bench::BenchMode::AcqSensor:
      // Adds the sensor teaching bit to any requests already pending and switches the acquisition
      // hook on.
      PendingRequests.fetch_or(Req::SensorTeaching);
      SensAcqHookOn.store(1);
      if (const auto& show = KvBenchWindowHooks().ShowSensorTeaching) show();
      break;
    case bench::BenchMode::SaturationCurve:
    case bench::BenchMode::Mtpa:
      if (FKvBenchASySetup) {
        FKvBenchASySetup->ShowGrids(model_.asySetup);
        FKvBenchASySetup->show();
      }
      break;
    case bench::BenchMode::Running:
      if (FKvBenchRunning) {
        FKvBenchRunning->ShowGrids(model_.running);
        FKvBenchRunning->show();
      }
      break;
    case bench::BenchMode::Idle:
    case bench::BenchMode::VerifyOffset:
      break;
  }
}

void TFKvBench::LabelWheelClick(ui::Wheel* wheel) { wheel->setValue(0); }

// Steps the wheel once at press, then the repeat timer keeps stepping the same wheel by the same
// step until release.
void TFKvBench::StartTimer(ui::Wheel* wheel, int step) {
  premutoWheel_ = wheel;
  wheel->setValue(wheel->value() + step);
  premuto_->setInterval(400);
  premutoStep_ = step;
  premuto_->start();
}

// Speeds up the repeat: the first timeout after 400 ms clamps the interval to 80 and sets 79, and
// each later timeout takes 1 ms off until it reaches 1 ms.
void TFKvBench::TimerPremutoTimer() {
  int interval = premuto_->interval();
  if (interval > 1) {
    if (interval > 80) interval = 80;
    premuto_->setInterval(interval - 1);
  }
  if (premutoWheel_) premutoWheel_->setValue(premutoWheel_->value() + premutoStep_);
}

void TFKvBench::MiniBOnMouseUp() {
  premutoStep_ = 0;
  premuto_->stop();
}

// The shortcuts are application-wide, so they are ignored while the bench is hidden.
void TFKvBench::FunctionKey(int key) {
  if (!isVisible()) return;
  if (key == 0) BSaveDataClick();
  else if (key == 1) BSaveFileClick();
  else BViewPointClick();
}

// Layout of limitEdits: entries 0 and 1 hold the node edits, then each panel's three limits start
// at 2+3i, so the DUT uses 2, 3 and 4 and the back panel uses 5, 6 and 7.
void TFKvBench::ReadEdits() {
  for (int i = 0; i < 2; ++i) {
    const Panel& p = panels[static_cast<std::size_t>(i)];
    model_.limitEdits[static_cast<std::size_t>(i)] = ui::FromQString(p.ECannode->text());
    model_.limitEdits[static_cast<std::size_t>(2 + 3 * i)] = ui::FromQString(p.ETemperatureLimit->text());
    model_.limitEdits[static_cast<std::size_t>(3 + 3 * i)] = ui::FromQString(p.EMotTemperatureLimit->text());
    model_.limitEdits[static_cast<std::size_t>(4 + 3 * i)] = ui::FromQString(p.ESpeedLimit->text());
  }
}

// One timer tick: the edits go into the model, the model steps, then the widgets are updated.
void TFKvBench::Main() {
  ReadEdits();
  model_.Main();
  AfterTick();
}

// Writes a label or wheel only when its value differs, so unchanged widgets are not touched.
void TFKvBench::AfterTick() {
  for (int i = 0; i < 2; ++i) {
    Panel& p = panels[static_cast<std::size_t>(i)];
    const bench::TAG_CONTROLLER& c = model_.bus.controllers[static_cast<std::size_t>(i)];
    p.BStart->setEnabled(model_.startEnabled);
    // STOP, RESET and faults zero the speed wheel.
    const int speed = model_.wheels[static_cast<std::size_t>(i)].speed;
    if (p.VrTargetSpeed->value() != speed) p.VrTargetSpeed->setValue(speed);
    const QString status = ui::ToQString(c.status);
    if (p.LStatus->text() != status) p.LStatus->setText(status);
    const std::int32_t nominal = c.Raw(obj::NominalCurrent);
    // A nominal current of 0 leaves the current gauge's maximum as it was.
    if (nominal != 0) p.gauges[obj::MotorCurrent]->setMaximum(std::max(1, nominal));
    for (int n : {obj::Temperature, obj::MotorTemperature, obj::Speed})
      p.gauges[static_cast<std::size_t>(n)]->setMaximum(std::max(1, c.Obj(n).limit));
  }
  // The model asked for a return to IDLE, and GModeClick applies it as if the user had chosen it.
  if (model_.modeResetRequested) {
    model_.modeResetRequested = false;
    modeItems[0]->setChecked(true);
    modeItems[0]->setFocus();
    GModeClick();
  }
  // The result windows show the procedures' rows while they are open.
  if (FKvBenchASySetup && FKvBenchASySetup->isVisible()) FKvBenchASySetup->ShowGrids(model_.asySetup);
  if (FKvBenchRunning && FKvBenchRunning->isVisible()) FKvBenchRunning->ShowGrids(model_.running);
  // A box inside the tick would hold the timer thread: shown after it.
  if (!model_.boxes.empty() && !boxesQueued_) {
    boxesQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { ShowBoxes(); }, Qt::QueuedConnection);
  }
}

// The list is swapped out first, so boxes added while these modal dialogs are open wait for the
// next queued call.
void TFKvBench::ShowBoxes() {
  boxesQueued_ = false;
  std::vector<bench::BenchBox> boxes;
  boxes.swap(model_.boxes);
  for (const bench::BenchBox& box : boxes)
    ui::Ask({"", box.text, box.error ? ui::MsgIcon::Error : ui::MsgIcon::Information, ui::Ok});
}

// Unchanged values are skipped. The label text comes from a copy holding the value with the
// object's scale and decimals. The gauge colour has a gap between thresholds: with maximum 100, 95
// turns it red, 85 keeps its colour and 79 turns it aqua, while a gauge with no colour yet starts
// aqua.
void TFKvBench::RefreshObjGraph(int index, int n) {
  bench::TAG_OBJ& o = model_.bus.controllers[static_cast<std::size_t>(index)].Obj(n);
  const std::int32_t value = o.value.load();
  if (value == o.shownValue) return;
  o.shownValue = value;
  const Panel& p = panels[static_cast<std::size_t>(index)];
  if (QLabel* label = p.labels[static_cast<std::size_t>(n)]) {
    bench::TAG_OBJ shown;
    shown.value = value;
    shown.scale = o.scale;
    shown.decimals = o.decimals;
    label->setText(ui::ToQString(bench::ObjectText(shown)));
  }
  if (QProgressBar* gauge = p.gauges[static_cast<std::size_t>(n)]) {
    const int max = gauge->maximum();
    const char* colour = gauge->property("Colour").toString().isEmpty() ? "aqua" : nullptr;
    if (max * 9 / 10 < value) colour = "red";
    else if (value < max * 8 / 10) colour = "aqua";
    if (colour && gauge->property("Colour").toString() != colour) {
      gauge->setProperty("Colour", colour);
      gauge->setStyleSheet(QString("QProgressBar::chunk { background-color: %1; }").arg(colour));
    }
    // Values are clamped to the gauge's range, so anything above the maximum just fills the bar.
    gauge->setValue(std::clamp(value, gauge->minimum(), max));
  }
}

// Objects from kPdoObjectCount upward are refreshed before the PDO objects, with both panels
// refreshed for each object.
void TFKvBench::TimerGraphRefreshTimer() {
  for (int n = bench::kPdoObjectCount; n < bench::kObjectCount; ++n)
    for (int i = 0; i < 2; ++i) RefreshObjGraph(i, n);
  for (int n = 0; n < bench::kPdoObjectCount; ++n)
    for (int i = 0; i < 2; ++i) RefreshObjGraph(i, n);
}

void TFKvBench::BSaveDataClick() {
  if (FKvBenchViewPoint) FKvBenchViewPoint->AddPointDataFile(model_.bus);
}

void TFKvBench::BSaveFileClick() {
  if (FKvBenchViewPoint) FKvBenchViewPoint->Save();
}

void TFKvBench::BViewPointClick() {
  if (!FKvBenchViewPoint) return;
  FKvBenchViewPoint->show();
  FKvBenchViewPoint->raise();
}

// The template must be in the working folder, matched without regard to case. The workbook is
// filled from the bus, both procedure tables and the saved points, then opened through the
// OpenDocument hook or the desktop's file handler.
void TFKvBench::BExcelClick() {
  const std::filesystem::path folder = WorkingPath();
  const auto templatePath = bench::FindFileNoCase(folder, bench::kSpreadsheetTemplate);
  if (!templatePath) {
    ui::MessageDlg(ShownLanguageText(TxtFileNotFound) + "\n" + (folder / bench::kSpreadsheetTemplate).string(),
                   ui::MsgIcon::Error, ui::Ok);
    return;
  }
  ui::FileRequest request;
  request.kind = ui::FileRequest::Kind::Save;
  request.caption = "Export To Excel";
  request.filter = "Excel workbook (*.xlsx)|*.xlsx";
  request.fileName = "BenchExport.xlsx";
  request.defaultExt = "xlsx";
  const auto target = ui::AskFile(request);
  if (!target) return;
  bench::BenchPoints noPoints;
  // With no points window, an empty point set laid out from the bus is exported.
  if (!FKvBenchViewPoint) noPoints.InitData(model_.bus);
  const bench::BenchPoints& points = FKvBenchViewPoint ? FKvBenchViewPoint->Points() : noPoints;
  const bench::XlsxResult result = bench::FillXlsxTemplate(
      *templatePath, *target, bench::BenchExportBlocks(model_.bus, model_.asySetup, model_.running, points), 4);
  if (!result.Ok()) {
    ui::MessageDlg(ExportFaultText(result), ui::MsgIcon::Error, ui::Ok);
    return;
  }
  const auto& open = KvBenchWindowHooks().OpenDocument;
  const bool opened = open ? open(*target)
                           : QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(target->string())));
  if (!opened) ui::Ask({"", "Error in launch Excel!", ui::MsgIcon::Error, ui::Ok});
}

// Stops the ticks, waits briefly for a tick still running, then deletes the thread; a later call
// finds no timer and returns.
void TFKvBench::DeleteBenchTimerThread() {
  if (!timer_) return;
  timer_->SetRunning(0);
  os::BusyWait(50);
  timer_.reset();
}
