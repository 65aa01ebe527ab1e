/*
 * Builds the motor tuning window and keeps it in step with its model. The constructor places every
 * widget at fixed coordinates, hides the PID panel, the grids and the advanced buttons, wires each
 * click and attaches to the engine last. Handlers pass the action to model_ and most then call
 * Refresh, which copies the model into the widgets. FormShow picks the normal or advanced layout
 * on each show, and FormClose sends the switch-off and ends the autotuning operation.
 */
#include "tuning/motor_acq_form.h"

#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QLabel>
#include <QLineSeries>
#include <QList>
#include <QPointF>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QValueAxis>
#include <algorithm>
#include <optional>
#include <string>

#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "core/engine/window_requests.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/led_indicator.h"
#include "platform/ui/spin_buttons.h"

namespace {

// The normal layout is 600 by 314: the button row ends at y 302, so the PID panel at y 312 lies
// below the window's edge and the grids at x 604 and 930 beyond its width, while 640 takes in the
// panel.
constexpr int kNormalWidth = 600, kHeight = 640, kNormalHeight = 314;
// Column widths for name, value and unit, the order Refresh fills them in; 310 in all against a
// grid 316 wide.
constexpr int kGridWidths[3] = {150, 100, 60};

// Turns the model's integer point pairs into the list QLineSeries::replace takes, reserving once
// for the whole size.
QList<QPointF> Points(const std::vector<std::pair<int, int>>& points) {
  QList<QPointF> out;
  out.reserve(static_cast<qsizetype>(points.size()));
  for (const auto& [x, y] : points) out.append(QPointF(x, y));
  return out;
}

}  // namespace

TFMotorAcq::TFMotorAcq(QWidget* parent) : EngineWindow(parent) {
  using namespace tuningui;
  setObjectName(QStringLiteral("FMotorAcq"));
  setWindowTitle(QStringLiteral("KOVO Corvan -Motor Tuning v011-"));
  resize(kNormalWidth, kHeight);

  // Their text colour is not fixed here: Refresh sets both from the link's warning colour.
  StaticText1 = MakeWarning(this, "StaticText1", "PAY ATTENTION: MAXIMUM TORQUE WILL BE APPLIED TO THE MOTOR!!!", 8, 8,
                            584, 18);
  StaticText2 = MakeWarning(this, "StaticText2", "BE SURE THE MOTOR IS CORRECTLY FIXED AND FREE TO ROTATE", 8, 28, 584, 18);

  MakeLabel(this, "LRelease", "Release", 8, 56, 110, 20);
  Lv_release = MakeLabel(this, "Lv_release", model_.Lv_release, 120, 56, 160, 20);
  MakeLabel(this, "LVoltage", "Voltage:", 8, 78, 110, 20);
  Lv_nominalcap = MakeLabel(this, "Lv_nominalcap", "", 120, 78, 160, 20);
  MakeLabel(this, "LBandWidth", "BandWidth", 8, 100, 110, 20);
  Lv_bandwidth_k = MakeLabel(this, "Lv_bandwidth_k", "", 120, 100, 160, 20);
  MakeLabel(this, "LNominalCurrent", "Nominal Current:", 300, 56, 120, 20);
  Lv_nominal_imaxamps = MakeLabel(this, "Lv_nominal_imaxamps", "", 425, 56, 165, 20);
  MakeLabel(this, "LCurrent", "Current:", 300, 78, 120, 20);
  Lv_imaxamps = MakeLabel(this, "Lv_imaxamps", "", 425, 78, 165, 20);
  MakeLabel(this, "LError", "Error", 300, 100, 120, 20);
  Lv_error = MakeLabel(this, "Lv_error", "", 425, 100, 165, 20);
  MakeLabel(this, "LAlarm", "ALARM:", 8, 128, 60, 20);
  AlLabel = MakeLabel(this, "AlLabel", "", 70, 128, 520, 20);

  MakeLabel(this, "LConnection", "CONNECTION", 8, 158, 100, 20);
  Ledconnect = new ui::LedIndicator(this, ToColor(tuning::kRed));
  Ledconnect->setObjectName(QStringLiteral("Ledconnect"));
  Ledconnect->setGeometry(110, 159, 18, 18);
  Lv_status = MakeLabel(this, "Lv_status", "DISABLE", 136, 158, 210, 20);
  LedTerminated = new ui::LedIndicator(this, ToColor(tuning::kRed));
  LedTerminated->setObjectName(QStringLiteral("LedTerminated"));
  LedTerminated->setGeometry(352, 159, 18, 18);
  Image = MakeCompletionImage(this, "Image", 548, 150, 40);

  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setGeometry(8, 200, 584, 20);
  // Seven steps to start with; Refresh replaces the maximum with the model's ProgressMax whenever
  // the two differ.
  ProgressBar->setRange(0, 7);
  ProgressBar->setTextVisible(false);

  B_enable = MakePowerButton(this, "B_enable", "ENABLE ACQ", 8, 232, 140, 32, true);
  VrPowerTOR = MakePowerButton(this, "VrPowerTOR", "Max Torque", 156, 232, 140, 32, true);
  VButtonEFF = MakePowerButton(this, "VButtonEFF", "Max Efficiency", 304, 232, 140, 32, false);
  BSaveEEP = MakePowerButton(this, "BSaveEEP", "SAVE TO EEPROM", 452, 232, 140, 32, true);
  Bnext = MakeButton(this, "Bnext", "  Next", 8, 272, 100, 30);
  Bretry = MakeButton(this, "Bretry", "  Retry", 116, 272, 100, 30);
  BScreenshot = MakeButton(this, "BScreenshot", "SCREENSHOT", 224, 272, 120, 30);
  BSaveFile = MakeButton(this, "BSaveFile", "EXPORT TO FILE", 352, 272, 130, 30);
  BitBtn1 = MakeButton(this, "BitBtn1", "Close", 490, 272, 102, 30);
  // Next, Retry, Export and Save to EEPROM start hidden and only FormShow reveals them; Next and
  // Retry stay disabled until NextRetryEnabled turns them on.
  Bnext->hide();
  Bretry->hide();
  BSaveFile->hide();
  BSaveEEP->hide();
  Bnext->setEnabled(false);
  Bretry->setEnabled(false);

  PanelPID = new QWidget(this);
  PanelPID->setObjectName(QStringLiteral("PanelPID"));
  PanelPID->setGeometry(8, 312, 584, 320);
  LTestPI = MakeLabel(PanelPID, "LTestPI", "TEST LOOP", 8, 6, 100, 18);
  LKpPid = MakeLabel(PanelPID, "LKpPid", "KP", 8, 32, 28, 18);
  LKpPidNow = MakeLabel(PanelPID, "LKpPidNow", "255", 40, 32, 48, 18);
  LKpPidChange = MakeLabel(PanelPID, "LKpPidChange", "255", 94, 32, 48, 18);
  KpUpDown = new ui::SpinButtons(QStringLiteral("KpUpDown"), PanelPID);
  KpUpDown->setGeometry(148, 28, 24, 26);
  LKiPid = MakeLabel(PanelPID, "LKiPid", "KI", 196, 32, 28, 18);
  LKiPidNow = MakeLabel(PanelPID, "LKiPidNow", "255", 228, 32, 48, 18);
  LKiPidChange = MakeLabel(PanelPID, "LKiPidChange", "255", 282, 32, 48, 18);
  KiUpDown = new ui::SpinButtons(QStringLiteral("KiUpDown"), PanelPID);
  KiUpDown->setGeometry(336, 28, 24, 26);
  GaugeDataGraph = new QProgressBar(PanelPID);
  GaugeDataGraph->setObjectName(QStringLiteral("GaugeDataGraph"));
  GaugeDataGraph->setGeometry(380, 32, 196, 18);
  // A range of 0 to 0 makes QProgressBar show a busy indicator; it stays so until Refresh gives it
  // a maximum above zero.
  GaugeDataGraph->setRange(0, 0);
  GaugeDataGraph->setValue(0);

  auto* chart = new QChart;
  chart->legend()->hide();
  chart->setBackgroundBrush(Qt::black);
  chart->setPlotAreaBackgroundBrush(Qt::black);
  chart->setPlotAreaBackgroundVisible(true);
  chart->setMargins(QMargins(2, 2, 2, 2));
  FastLineSeries1 = new QLineSeries;
  FastLineSeries1->setObjectName(QStringLiteral("FastLineSeries1"));
  FastLineSeries1->setColor(Qt::red);
  FastLineSeries2 = new QLineSeries;
  FastLineSeries2->setObjectName(QStringLiteral("FastLineSeries2"));
  FastLineSeries2->setColor(Qt::white);
  chart->addSeries(FastLineSeries1);
  chart->addSeries(FastLineSeries2);
  axisX_ = new QValueAxis;
  axisX_->setRange(0, 1000);
  axisX_->setLabelFormat(QStringLiteral("%d"));
  axisY_ = new QValueAxis;
  // The vertical axis is empty until the first chart drawing brings the model's leftMin and
  // leftMax.
  axisY_->setRange(0, 0);
  axisY_->setLabelFormat(QStringLiteral("%d"));
  for (QValueAxis* axis : {axisX_, axisY_}) {
    axis->setLabelsColor(Qt::white);
    axis->setGridLineColor(QColor(0x40, 0x40, 0x40));
  }
  chart->addAxis(axisX_, Qt::AlignBottom);
  chart->addAxis(axisY_, Qt::AlignLeft);
  for (QLineSeries* s : {FastLineSeries1, FastLineSeries2}) {
    s->attachAxis(axisX_);
    s->attachAxis(axisY_);
  }
  Chart = new QChartView(chart, PanelPID);
  Chart->setObjectName(QStringLiteral("Chart"));
  Chart->setGeometry(8, 60, 568, 252);
  PanelPID->hide();

  Grid = MakeResultGrid(this, "Grid", tuning::MotorTuningModel::kGridRows, kGridWidths);
  Grid->setGeometry(604, 8, 316, 574);
  Grid2 = MakeResultGrid(this, "Grid2", tuning::MotorTuningModel::kGrid2Rows, kGridWidths);
  Grid2->setGeometry(930, 8, 316, 346);
  Grid->hide();
  Grid2->hide();

  // Enable and Save to EEPROM just store their checked state in the model; the next Refresh sets
  // the buttons back from those same flags.
  connect(B_enable, &QPushButton::clicked, this, [this](bool on) { model_.EnableActive = on; });
  connect(VrPowerTOR, &QPushButton::clicked, this, [this] { VrPowerTORClick(); });
  connect(VButtonEFF, &QPushButton::clicked, this, [this] { VButtonEFFClick(); });
  connect(BSaveEEP, &QPushButton::clicked, this, [this](bool on) { model_.SaveEepActive = on; });
  connect(Bnext, &QPushButton::clicked, this, [this] { BnextClick(); });
  connect(Bretry, &QPushButton::clicked, this, [this] { BretryClick(); });
  // Closing this way goes on to closeEvent and so to FormClose, after the step has been
  // acknowledged.
  connect(BitBtn1, &QPushButton::clicked, this, [this] {
    BnextClick();  // the close button also acknowledges the step
    close();
  });
  connect(BScreenshot, &QPushButton::clicked, this, [this] { BScreenshotClick(); });
  connect(BSaveFile, &QPushButton::clicked, this, [this] { BSaveFileClick(); });
  connect(KpUpDown->Up(), &QToolButton::clicked, this, [this] { KpKiUpDownClick(true, true); });
  connect(KpUpDown->Down(), &QToolButton::clicked, this, [this] { KpKiUpDownClick(true, false); });
  connect(KiUpDown->Up(), &QToolButton::clicked, this, [this] { KpKiUpDownClick(false, true); });
  connect(KiUpDown->Down(), &QToolButton::clicked, this, [this] { KpKiUpDownClick(false, false); });
  // Qt passes row then column and GridSelectCell takes column first, hence the swap; the cell is
  // selected before GridClick asks whether it wants a value.
  connect(Grid, &QTableWidget::cellClicked, this, [this](int row, int column) {
    GridSelectCell(column, row);
    GridClick();
  });

  // Set before the first Refresh and before the engine can reach the window; FormShow sets it
  // again on each show.
  model_.DecimalSeparator = tuning::SystemDecimalSeparator();
  Refresh();
  // Attaching comes last, as EngineWindow asks: after this the engine's cycle and the receive
  // thread can reach the window, so every widget must already exist.
  AttachToEngine(ReplyHook::MotorAcq, &tuning::MotorTuningModel::ReceiveMotorAcq, &ports::SetMotorAcqPort);
}

// Builds the requests from the model with the current blink phase and main alarm text, sends them
// and shows the new state.
void TFMotorAcq::Trasmission(std::uint8_t negative) {
  SendAndRefresh(model_.Trasmission(negative, tuningui::BlinkPhaseNow(), tuningui::MainAlarmText()));
}

// The base handler runs first, then FormShow, so the mode and layout are worked out again each
// time the window appears.
void TFMotorAcq::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormShow();
}

void TFMotorAcq::FormShow() {
  const auto& unlocked = TuningHooks().TuningUnlocked;
  // The unlock is never taken back: once advanced, the window stays so.
  if (unlocked && unlocked()) model_.AdvancedMode = true;
  model_.DecimalSeparator = tuning::SystemDecimalSeparator();
  model_.FormShow();
  const bool advanced = model_.AdvancedControlsVisible;
  for (QWidget* w : {static_cast<QWidget*>(BSaveEEP), static_cast<QWidget*>(BSaveFile), static_cast<QWidget*>(Bnext),
                     static_cast<QWidget*>(Bretry), static_cast<QWidget*>(Grid), static_cast<QWidget*>(Grid2)})
    w->setVisible(advanced);
  // Without the advanced controls the window is only as tall as its
  // controls, and the screenshot button takes the place of Next.
  BScreenshot->move(advanced ? 224 : 8, BScreenshot->y());
  // Example: advanced with WindowWidth 0 gives 600 by 640; not advanced gives the model's width,
  // or 600, by 314.
  resize(model_.WindowWidth > 0 ? model_.WindowWidth : kNormalWidth, advanced ? kHeight : kNormalHeight);
  Refresh();
}

void TFMotorAcq::FormClose() {
  // The switch-off goes straight out, outside the engine's cycle.
  tuningui::SendFrom(model_, model_.FormClose());
  EndOperation(Op::MotorAutotuning);
}

void TFMotorAcq::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  StaticText1->update();
  StaticText2->update();
}

// Next and Retry change only the model; what they do shows at the following Refresh.
void TFMotorAcq::BnextClick() { model_.BnextClick(); }
void TFMotorAcq::BretryClick() { model_.BretryClick(); }

void TFMotorAcq::VrPowerTORClick() {
  model_.VrPowerTORClick();
  Refresh();
}

void TFMotorAcq::VButtonEFFClick() {
  model_.VButtonEFFClick();
  Refresh();
}

// kpButton picks Kp or Ki and up the direction; the four spin buttons give the four combinations.
void TFMotorAcq::KpKiUpDownClick(bool kpButton, bool up) {
  model_.KpKiUpDownClick(kpButton, up);
  Refresh();
}

void TFMotorAcq::GridSelectCell(int col, int row) { model_.GridSelectCell(col, row); }

// Nothing happens unless the selected cell wants a value. A set InsertValue hook answers in place
// of the dialog, given 255; otherwise the typed text is parsed. A cancelled dialog or an empty
// result leaves the model as it was.
void TFMotorAcq::GridClick() {
  if (!model_.GridClickWantsValue()) return;
  const auto& ask = TuningHooks().InsertValue;
  std::optional<double> value;
  if (ask) {
    value = ask(255);
  } else {
    const std::optional<std::string> text = ui::AskText({"", " Insert Value: ", "", false});
    if (text) value = tuning::ParseUserNumber(*text);
  }
  if (!value) return;
  model_.InsertValue(*value);
}

void TFMotorAcq::BSaveFileClick() { tuningui::SaveText({}, "Text files|*.txt|All files|*.*", "txt", model_.ExportText()); }

void TFMotorAcq::BScreenshotClick() { tuningui::SaveScreenshot(this, "MotorAcq"); }

// Copies the model into the widgets and never the other way; progress maximum, gauge range, panel
// visibility and chart are touched only when they change.
void TFMotorAcq::Refresh() {
  using tuningui::SetText;
  const tuning::MotorTuningModel& m = model_;
  SetText(Lv_release, m.Lv_release);
  SetText(Lv_nominalcap, m.Lv_nominalcap);
  SetText(Lv_bandwidth_k, m.Lv_bandwidth_k);
  SetText(Lv_nominal_imaxamps, m.Lv_nominal_imaxamps);
  SetText(Lv_imaxamps, m.Lv_imaxamps);
  SetText(Lv_error, m.Lv_error);
  SetText(AlLabel, m.link.view.alarm);
  SetText(Lv_status, m.link.view.status);
  tuningui::SetTextColour(StaticText1, m.link.view.warningColour);
  tuningui::SetTextColour(StaticText2, m.link.view.warningColour);
  Ledconnect->setColor(tuningui::ToColor(m.link.view.ledConnect));
  LedTerminated->setColor(tuningui::ToColor(m.LedTerminated));
  Image->setVisible(m.ImageVisible);
  if (ProgressBar->maximum() != m.ProgressMax) ProgressBar->setMaximum(m.ProgressMax);
  ProgressBar->setValue(m.ProgressPosition);
  B_enable->setChecked(m.EnableActive);
  VButtonEFF->setChecked(m.EfficiencyActive);
  // The two power buttons are exclusive: Max Torque is checked exactly when Max Efficiency is not.
  VrPowerTOR->setChecked(!m.EfficiencyActive);
  BSaveEEP->setChecked(m.SaveEepActive);
  Bnext->setEnabled(m.NextRetryEnabled);
  Bretry->setEnabled(m.NextRetryEnabled);
  // isVisibleTo compares the panel's own flag, whether or not the window is on screen, so
  // setVisible runs only on a change.
  if (PanelPID->isVisibleTo(this) != m.PanelPidVisible) PanelPID->setVisible(m.PanelPidVisible);
  SetText(LKpPidNow, std::to_string(m.KpNow));
  SetText(LKiPidNow, std::to_string(m.KiNow));
  SetText(LKpPidChange, std::to_string(m.KpChange));
  SetText(LKiPidChange, std::to_string(m.KiChange));
  // More samples than the drawing holds leave the gauge full.
  const int gaugeMax = std::min(m.GaugeMax, tuning::MotorTuningModel::kMaxSamples);
  if (GaugeDataGraph->maximum() != gaugeMax) GaugeDataGraph->setRange(0, gaugeMax);
  GaugeDataGraph->setValue(std::min(m.GaugePosition, gaugeMax));
  // Each row fills name, value and unit into columns 0, 1 and 2 of its grid.
  for (int r = 0; r < tuning::MotorTuningModel::kGridRows; ++r) {
    const tuning::GridRow& row = m.Grid[static_cast<std::size_t>(r)];
    tuningui::SetCell(Grid, r, 0, row.name);
    tuningui::SetCell(Grid, r, 1, row.value);
    tuningui::SetCell(Grid, r, 2, row.unit);
  }
  for (int r = 0; r < tuning::MotorTuningModel::kGrid2Rows; ++r) {
    const tuning::GridRow& row = m.Grid2[static_cast<std::size_t>(r)];
    tuningui::SetCell(Grid2, r, 0, row.name);
    tuningui::SetCell(Grid2, r, 1, row.value);
    tuningui::SetCell(Grid2, r, 2, row.unit);
  }
  // Series and axes are replaced only when the model's drawing count differs from the one last
  // shown, so a Refresh between drawings leaves the chart alone.
  if (chartDrawn_ != m.Chart.drawings) {
    chartDrawn_ = m.Chart.drawings;
    FastLineSeries1->replace(Points(m.Chart.a));
    FastLineSeries2->replace(Points(m.Chart.b));
    axisX_->setRange(0, m.Chart.bottomMax);
    axisY_->setRange(m.Chart.leftMin, m.Chart.leftMax);
  }
}
