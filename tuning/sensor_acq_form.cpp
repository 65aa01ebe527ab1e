/*
 * Builds the sensor tuning window in code with fixed geometry and wires each control to the
 * SensorTeachingModel held in model_. Most user actions call the matching model method and then
 * Refresh, which copies the model's fields into the widgets. The engine drives the window through
 * Trasmission, whose requests go out through SendAndRefresh. The constructor registers the reply
 * hook last, through AttachToEngine. RefreshCharts appends only points that are new since the last
 * call, using counters the window keeps, so frequent refreshes don't redraw whole traces.
 */
#include "tuning/sensor_acq_form.h"

#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QLabel>
#include <QLineSeries>
#include <QPointF>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QValueAxis>
#include <algorithm>
#include <string>

#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "core/engine/window_requests.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/led_indicator.h"
#include "platform/ui/scope.h"
#include "platform/ui/spin_buttons.h"
#include "tuning/band_meter.h"

namespace {

const QColor kMeterGreen(0x30, 0xC0, 0x30), kMeterRed(0xE0, 0x30, 0x30);
// Taken from the shared palette, so the middle band matches tuning::kOrange.
const QColor kMeterOrange = tuningui::ToColor(tuning::kOrange);

// Channel c is drawn in colour c and named LineSeries c+2.
const QColor kChannelColours[tuning::SensorTeachingModel::kTraceChannels] = {
    Qt::red, Qt::blue, QColor(0x00, 0x90, 0x00), Qt::magenta, QColor(0xC0, 0x80, 0x00),
    Qt::cyan, Qt::darkRed, Qt::darkBlue, Qt::darkGray, Qt::black};

// The X axis is fixed to 0..xMax with integer labels. The left axis is handed back through yAxis
// so the caller can set its range. The view takes ownership of the chart and the parent owns the
// view.
QChartView* MakeChart(QWidget* parent, const char* name, const QString& title, double xMax, QValueAxis** yAxis) {
  auto* chart = new QChart;
  chart->setTitle(title);
  chart->legend()->hide();
  chart->setMargins(QMargins(2, 2, 2, 2));
  auto* x = new QValueAxis;
  x->setRange(0, xMax);
  x->setLabelFormat(QStringLiteral("%d"));
  auto* y = new QValueAxis;
  y->setLabelFormat(QStringLiteral("%d"));
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  *yAxis = y;
  auto* view = new QChartView(chart, parent);
  view->setObjectName(QString::fromLatin1(name));
  return view;
}

// The chart takes the series and attaches every axis it already has. Call this only after
// MakeChart has added both axes.
QLineSeries* AddLine(QChartView* view, const QString& name, const QColor& colour) {
  auto* line = new QLineSeries;
  line->setObjectName(name);
  line->setColor(colour);
  view->chart()->addSeries(line);
  for (QAbstractAxis* axis : view->chart()->axes()) line->attachAxis(axis);
  return line;
}

// Appends what was added to `points` since `drawn`; starts again when it shrank.
void Follow(QLineSeries* line, const std::vector<std::pair<int, int>>& points, std::size_t& drawn) {
  // A shrinking point list means the model restarted the trace. With 300 drawn and 120 present,
  // the line is cleared and all 120 points are appended.
  if (points.size() < drawn) {
    line->clear();
    drawn = 0;
  }
  if (points.size() == drawn) return;
  QList<QPointF> more;
  // New points are collected and appended in one call rather than one at a time.
  for (std::size_t i = drawn; i < points.size(); ++i) more.append(QPointF(points[i].first, points[i].second));
  line->append(more);
  drawn = points.size();
}

}  // namespace

TFSensAcq::TFSensAcq(QWidget* parent) : EngineWindow(parent) {
  using namespace tuningui;
  // The object name is set on the window and most widgets.
  setObjectName(QStringLiteral("FSensAcq"));
  setWindowTitle(QStringLiteral("KOVO Corvan -Sensor Tuning v003-"));
  resize(1110, 660);

  // Their colour follows link.view.warningColour on each Refresh.
  StaticText1 = MakeWarning(this, "StaticText1", "PAY ATTENTION: MAXIMUM TORQUE WILL BE APPLIED TO THE MOTOR!!!", 8, 8,
                            700, 18);
  StaticText2 = MakeWarning(this, "StaticText2", "BE SURE THE MOTOR IS CORRECTLY FIXED AND FREE TO ROTATE", 8, 28, 700, 18);

  MakeLabel(this, "LRelease", "Release:", 8, 58, 70, 20);
  Lv_release = MakeLabel(this, "Lv_release", "", 80, 58, 60, 20);
  MakeLabel(this, "LAlarm", "ALARM:", 150, 58, 56, 20);
  // Two lines below the design's one, where the row under it is empty:
  // long alarm names stay readable.
  AlLabel = MakeLabel(this, "AlLabel", "", 208, 60, 122, 36);
  AlLabel->setWordWrap(true);
  AlLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  MakeLabel(this, "LCurrent", "Current:", 8, 86, 70, 20);
  // The "1" placeholders are replaced on the constructor's Refresh by the model's text or
  // set-point.
  Lv_id = MakeLabel(this, "Lv_id", "1", 80, 86, 50, 20);
  UpDownID = new ui::SpinButtons(QStringLiteral("UpDownID"), this);
  UpDownID->setGeometry(136, 82, 22, 28);
  MakeLabel(this, "LSpeed", "Speed:", 8, 116, 70, 20);
  Lv_speed = MakeLabel(this, "Lv_speed", "1", 80, 116, 50, 20);
  UpDownSPEED = new ui::SpinButtons(QStringLiteral("UpDownSPEED"), this);
  UpDownSPEED->setGeometry(136, 112, 22, 28);

  MakeLabel(this, "LConnection", "CONNECTION", 8, 148, 95, 20);
  Ledconnect = new ui::LedIndicator(this, ToColor(tuning::kRed));
  Ledconnect->setObjectName(QStringLiteral("Ledconnect"));
  Ledconnect->setGeometry(105, 149, 18, 18);
  Lv_status = MakeLabel(this, "Lv_status", "DISABLE", 130, 148, 140, 20);
  LedTerminated = new ui::LedIndicator(this, ToColor(tuning::kRed));
  LedTerminated->setObjectName(QStringLiteral("LedTerminated"));
  LedTerminated->setGeometry(276, 149, 18, 18);

  // Both buttons lead to B_enableClick after each records its own flag in the model.
  B_enable = MakePowerButton(this, "B_enable", "ENABLE ACQ", 8, 176, 150, 32, false);
  b_verify = MakePowerButton(this, "b_verify", "VERIFY    ", 166, 176, 150, 32, false);
  LkpErrorGain = MakeLabel(this, "LkpErrorGain", "GAIN REDUCTION", 8, 218, 120, 20);
  KpErrorGain = new QSlider(Qt::Horizontal, this);
  KpErrorGain->setObjectName(QStringLiteral("KpErrorGain"));
  KpErrorGain->setGeometry(130, 218, 140, 20);
  KpErrorGain->setRange(0, 100);
  // The signals are connected further down, so these initial values make no model call.
  KpErrorGain->setValue(model_.KpErrorGain);
  Lgain_red = MakeLabel(this, "Lgain_red", "25%", 276, 218, 50, 20);
  Lspeedcl = MakeLabel(this, "Lspeedcl", "SPEED CL", 8, 244, 120, 20);
  SpeedCl = new QSlider(Qt::Horizontal, this);
  SpeedCl->setObjectName(QStringLiteral("SpeedCl"));
  SpeedCl->setGeometry(130, 244, 140, 20);
  SpeedCl->setRange(0, 200);
  SpeedCl->setValue(model_.SpeedCl);
  Lspeedcl_val = MakeLabel(this, "Lspeedcl_val", "50Hz", 276, 244, 50, 20);

  // Five rows 28 px apart start at y=276. Row i holds ProgressBar i+1 and Image i+1. The sixth,
  // Verify, row sits in Panel7 so Refresh can hide it with the other verify controls.
  for (int i = 0; i < 5; ++i) {
    const int y = 276 + i * 28;
    const std::string n = std::to_string(i + 1);
    MakeLabel(this, ("LPhase" + n).c_str(), "Phase " + n, 8, y, 60, 20);
    ProgressBars[static_cast<std::size_t>(i)] = new QProgressBar(this);
    ProgressBars[static_cast<std::size_t>(i)]->setObjectName(QString::fromStdString("ProgressBar" + n));
    ProgressBars[static_cast<std::size_t>(i)]->setGeometry(70, y + 1, 220, 18);
    Images[static_cast<std::size_t>(i)] = MakeCompletionImage(this, ("Image" + n).c_str(), 298, y - 1, 22);
  }
  Panel7 = new QWidget(this);
  Panel7->setObjectName(QStringLiteral("Panel7"));
  Panel7->setGeometry(0, 416, 330, 26);
  MakeLabel(Panel7, "LVerify", "Verify", 8, 3, 60, 20);
  ProgressBars[5] = new QProgressBar(Panel7);
  ProgressBars[5]->setObjectName(QStringLiteral("ProgressBar6"));
  ProgressBars[5]->setGeometry(70, 4, 220, 18);
  Images[5] = MakeCompletionImage(Panel7, "Image6", 298, 2, 22);
  for (QProgressBar* bar : ProgressBars) {
    // Refresh replaces this maximum with the model's whenever they differ.
    bar->setRange(0, 100);
    bar->setTextVisible(false);
  }
  MakeLabel(this, "LTotal", "Total", 8, 452, 60, 20);
  ProgressBarTOT = new QProgressBar(this);
  ProgressBarTOT->setObjectName(QStringLiteral("ProgressBarTOT"));
  ProgressBarTOT->setGeometry(70, 453, 220, 18);
  // Minimum and maximum both 0 make Qt show a busy indicator until Refresh sets a real maximum.
  ProgressBarTOT->setRange(0, 0);
  ProgressBarTOT->setTextVisible(false);
  BScreenshot = MakeButton(this, "BScreenshot", "SCREENSHOT", 8, 618, 150, 30);

  // Caption and value labels in two columns at x 340 and 495, 22 px apart. The nine rows run from
  // y=58 to y=234.
  struct Row {
    const char* caption;
    const char* captionName;
    QLabel** value;
    const char* valueName;
  };
  const Row rows[] = {{"Measure Speed", "LMeasureSpeed", &Lspeed, "Lspeed"},
                      {"Angle", "LAngleCaption", &Langle, "Langle"},
                      {"Angle Offset", "LAngleOffset", &Langlesin, "Langlesin"},
                      {"Angle Offset Index", "LAngleOffsetIndex", &Langindex, "Langindex"},
                      {"Angle 3H Hysteresis", "LAngle3H", &LAngleHyst, "LAngleHyst"},
                      {"Angle Delay", "LAngleDelayCaption", &LAngleDelay, "LAngleDelay"},
                      {"Phase Displacement", "LPhaseDisplacement", &Langle_phase_dis, "Langle_phase_dis"},
                      {"Tau Displacement", "LTauDisplacement", &Ltau_phase_dis, "Ltau_phase_dis"},
                      {"Tau Displacement 2x", "LTauDisplacement2", &Ltau_phase_dis_2, "Ltau_phase_dis_2"}};
  int y = 58;
  for (const Row& r : rows) {
    MakeLabel(this, r.captionName, r.caption, 340, y, 150, 20);
    *r.value = MakeLabel(this, r.valueName, "", 495, y, 140, 20);
    y += 22;
  }
  struct MeterRow {
    const char* caption;
    const char* captionName;
    QLabel** value;
    const char* valueName;
    tuningui::BandMeter** meter;
    const char* meterName;
    double minimum, maximum;
    std::vector<tuningui::BandMeter::Band> bands;
  };
  // Each row takes 46 px: labels at y and the meter 22 px below. The rows start at 270, 316, 362,
  // 408 and 454. Each band colours one interval of the meter's range.
  const MeterRow meters[] = {
      {"Amplitude Sensor", "LAmplitudeSensor", &Lampli, "Lampli", &vrAmplitude, "vrAmplitude", 0, 100,
       {{0, 33, kMeterRed}, {33, 50, kMeterOrange}, {50, 100, kMeterGreen}}},
      {"Resolution:", "LResolutionCaption", &LResolution, "LResolution", &vrResolution, "vrResolution", 0, 30,
       {{0, 5, kMeterGreen}, {5, 10, kMeterOrange}, {10, 30, kMeterRed}}},
      {"Max No-Linearity", "LMaxNoLinearity", &LNoLinear, "LNoLinear", &vrNoLinear, "vrNoLinear", 0, 45,
       {{0, 5, kMeterGreen}, {5, 10, kMeterOrange}, {10, 45, kMeterRed}}},
      {"Shift Angle", "LShiftAngleCaption", &Lshiftangle, "Lshiftangle", &vrShiftAngle, "vrShiftAngle", 0, 14,
       {{0, 3, kMeterGreen}, {3, 8, kMeterOrange}, {8, 14, kMeterRed}}},
      {"Angle Error", "LAngleErrorCaption", &LAngleError, "LAngleError", &vrAngleError, "vrAngleError", -10, 10,
       {{-10, -5, kMeterRed}, {-5, 5, kMeterGreen}, {5, 10, kMeterRed}}}};
  y = 270;
  for (const MeterRow& m : meters) {
    MakeLabel(this, m.captionName, m.caption, 340, y, 150, 20);
    *m.value = MakeLabel(this, m.valueName, "", 495, y, 140, 20);
    auto* meter = new tuningui::BandMeter(this);
    meter->setObjectName(QString::fromLatin1(m.meterName));
    meter->setGeometry(340, y + 22, 295, 16);
    meter->SetRange(m.minimum, m.maximum);
    meter->SetBands(m.bands);
    *m.meter = meter;
    y += 46;
  }

  ParamControl = new QTabWidget(this);
  ParamControl->setObjectName(QStringLiteral("ParamControl"));
  ParamControl->setGeometry(650, 58, 452, 590);
  auto* parChange = new QWidget;
  parChange->setObjectName(QStringLiteral("ParChange"));
  auto* setOpt = new QWidget;
  setOpt->setObjectName(QStringLiteral("SetOpt"));
  auto* setMod = new QWidget;
  setMod->setObjectName(QStringLiteral("SetMod"));
  ParamControl->addTab(parChange, QStringLiteral("Speed"));
  ParamControl->addTab(setOpt, QStringLiteral("Sensor Angle"));
  ParamControl->addTab(setMod, QStringLiteral("Estimated Bemf"));

  // The scope has two channels, set-point on channel 0 and measured value on channel 1. Its buffer
  // matches the model's kScopeBuffer, which RefreshCharts relies on when it replays the buffer
  // after a clear.
  VrScope = new ui::Scope(parChange, 2);
  VrScope->setObjectName(QStringLiteral("VrScope"));
  VrScope->setGeometry(4, 4, 438, 440);
  VrScope->SetInterval(100);
  VrScope->SetRange(-614, 600);
  VrScope->SetBufferSize(static_cast<int>(tuning::SensorTeachingModel::kScopeBuffer));
  VrScope->SetChannelColor(0, Qt::red);
  VrScope->SetChannelColor(1, QColor(0x40, 0x80, 0xFF));
  MakeLabel(parChange, "LScalingSpeedError", "Scaling Speed Error", 4, 456, 150, 20);
  LspeedError = MakeLabel(parChange, "LspeedError", "", 160, 456, 120, 20);
  vrSpeedError = new tuningui::BandMeter(parChange);
  vrSpeedError->setObjectName(QStringLiteral("vrSpeedError"));
  vrSpeedError->setGeometry(4, 480, 438, 16);
  vrSpeedError->SetRange(-10, 10);
  vrSpeedError->SetBands({{-10, -3, kMeterRed}, {-3, 3, kMeterGreen}, {3, 10, kMeterRed}});

  QValueAxis* angleY = nullptr;
  // The sensor-angle chart spans 0..360 on both axes. The BEMF chart below spans 0..1023
  // horizontally and ±1100 vertically.
  Chart1 = MakeChart(setOpt, "Chart1", QStringLiteral("SensorAngle"), 360, &angleY);
  Chart1->setGeometry(4, 4, 438, 480);
  angleY->setRange(0, 360);
  for (int c = 0; c < tuning::SensorTeachingModel::kTraceChannels; ++c)
    AngleLines[static_cast<std::size_t>(c)] =
        AddLine(Chart1, QStringLiteral("LineSeries%1").arg(c + 2), kChannelColours[c]);
  BGetGraph = MakeButton(setOpt, "BGetGraph", "GET DATA", 4, 494, 110, 30);
  // The data buttons start disabled. Refresh enables them from GetGraphEnabled and
  // BemfButtonsEnabled.
  BGetGraph->setEnabled(false);
  MakeLabel(setOpt, "LApplyOffset", "Apply Offset", 130, 499, 100, 20);
  ApplyOffset = new QSpinBox(setOpt);
  ApplyOffset->setObjectName(QStringLiteral("ApplyOffset"));
  ApplyOffset->setGeometry(232, 496, 80, 26);
  ApplyOffset->setRange(0, 360);

  QValueAxis* bemfY = nullptr;
  ChartBEMF = MakeChart(setMod, "ChartBEMF", QStringLiteral("EstBEMF"), 1023, &bemfY);
  ChartBEMF->setGeometry(4, 4, 438, 480);
  bemfY->setRange(-1100, 1100);
  LineSeries12 = AddLine(ChartBEMF, QStringLiteral("LineSeries12"), Qt::red);
  BGetBEMF = MakeButton(setMod, "BGetBEMF", "GET DATA", 4, 494, 110, 30);
  BSaveBEMF = MakeButton(setMod, "BSaveBEMF", "SAVE DATA", 122, 494, 110, 30);
  BGetBEMF->setEnabled(false);
  BSaveBEMF->setEnabled(false);
  // Both charts start hidden, and Refresh shows them together when ChartsVisible is set.
  Chart1->hide();
  ChartBEMF->hide();

  connect(UpDownID->Up(), &QToolButton::clicked, this, [this] { UpDownIDClick(true); });
  connect(UpDownID->Down(), &QToolButton::clicked, this, [this] { UpDownIDClick(false); });
  connect(UpDownSPEED->Up(), &QToolButton::clicked, this, [this] { UpDownSPEEDClick(true); });
  connect(UpDownSPEED->Down(), &QToolButton::clicked, this, [this] { UpDownSPEEDClick(false); });
  // clicked passes the new checked state, which is stored before B_enableClick runs, so the model
  // sees it.
  connect(B_enable, &QPushButton::clicked, this, [this](bool on) {
    model_.EnableActive = on;
    B_enableClick();
  });
  connect(b_verify, &QPushButton::clicked, this, [this](bool on) {
    model_.VerifyActive = on;
    B_enableClick();
  });
  // Only the user moves the track bars; the window never sets them.
  connect(KpErrorGain, &QSlider::valueChanged, this, [this](int v) {
    model_.KpErrorGain = v;
    B_enableClick();
  });
  connect(SpeedCl, &QSlider::valueChanged, this, [this](int v) {
    model_.SpeedCl = v;
    B_enableClick();
  });
  connect(BGetGraph, &QPushButton::clicked, this, [this] { BGetGraphClick(); });
  // Only the model is told; no Refresh follows.
  connect(ApplyOffset, &QSpinBox::valueChanged, this, [this] { ApplyOffsetChange(); });
  connect(BGetBEMF, &QPushButton::clicked, this, [this] { BGetBEMFClick(); });
  connect(BSaveBEMF, &QPushButton::clicked, this, [this] { BSaveBEMFClick(); });
  connect(BScreenshot, &QPushButton::clicked, this, [this] { BScreenshotClick(); });

  // Read here and again in FormShow, so a changed separator is picked up on the next showing.
  model_.DecimalSeparator = tuning::SystemDecimalSeparator();
  Refresh();
  AttachToEngine(ReplyHook::SensAcq, &tuning::SensorTeachingModel::ReceiveSensAcq, &ports::SetSensAcqPort);
}

void TFSensAcq::Trasmission(std::uint8_t negative) {
  // The blink phase and main alarm text are gathered by the window and handed to the model with
  // the call.
  SendAndRefresh(model_.Trasmission(negative, tuningui::BlinkPhaseNow(), tuningui::MainAlarmText()));
}

void TFSensAcq::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Runs on every show event, including a re-show after hiding.
  FormShow();
}

void TFSensAcq::FormShow() {
  model_.DecimalSeparator = tuning::SystemDecimalSeparator();
  model_.FormShow();
  for (tuningui::BandMeter* meter : {vrAmplitude, vrShiftAngle, vrResolution, vrNoLinear, vrSpeedError})
    meter->SetValue(0);
  Refresh();
}

void TFSensAcq::FormClose() {
  // The switch-off goes straight out with the current set-points.
  tuningui::SendFrom(model_, model_.FormClose());
  // The switch-off request is already out when the operation ends.
  EndOperation(Op::SensorTeaching);
  Refresh();
}

void TFSensAcq::UpDownIDClick(bool up) {
  model_.UpDownIDClick(up);
  Refresh();
}

void TFSensAcq::UpDownSPEEDClick(bool up) {
  model_.UpDownSPEEDClick(up);
  Refresh();
}

void TFSensAcq::B_enableClick() {
  model_.B_enableClick();
  Refresh();
}

void TFSensAcq::BGetGraphClick() {
  model_.BGetGraphClick();
  Refresh();
}

void TFSensAcq::ApplyOffsetChange() { model_.ApplyOffsetChange(ApplyOffset->value()); }

void TFSensAcq::BGetBEMFClick() {
  model_.BGetBEMFClick();
  Refresh();
}

// Writes the model's BemfText to a file chosen through SaveText, with txt as the default
// extension.
void TFSensAcq::BSaveBEMFClick() { tuningui::SaveText({}, "Text files|*.txt|All files|*.*", "txt", model_.BemfText()); }

void TFSensAcq::BScreenshotClick() { tuningui::SaveScreenshot(this, "SensorAcq"); }

void TFSensAcq::Refresh() {
  using tuningui::SetText;
  const tuning::SensorTeachingModel& m = model_;
  SetText(Lv_release, m.Lv_release);
  // An empty model text falls back to the numeric set-point.
  SetText(Lv_speed, m.Lv_speed.empty() ? std::to_string(m.SpeedSetpoint) : m.Lv_speed);
  SetText(Lv_id, m.Lv_id.empty() ? std::to_string(m.IdSetpoint) : m.Lv_id);
  tuningui::SetFittedText(AlLabel, m.link.view.alarm);
  SetText(Lv_status, m.link.view.status);
  tuningui::SetTextColour(StaticText1, m.link.view.warningColour);
  tuningui::SetTextColour(StaticText2, m.link.view.warningColour);
  Ledconnect->setColor(tuningui::ToColor(m.link.view.ledConnect));
  LedTerminated->setColor(tuningui::ToColor(m.LedTerminated));
  B_enable->setChecked(m.EnableActive);
  b_verify->setChecked(m.VerifyActive);
  SetText(Lgain_red, m.Lgain_red);
  SetText(Lspeedcl_val, m.Lspeedcl_val);
  UpDownSPEED->setVisible(m.UpDownSpeedVisible);
  // All verify-related controls are shown or hidden together from VerifyVisible.
  for (QWidget* w : {static_cast<QWidget*>(b_verify), static_cast<QWidget*>(Panel7),
                     static_cast<QWidget*>(LkpErrorGain), static_cast<QWidget*>(KpErrorGain),
                     static_cast<QWidget*>(Lspeedcl), static_cast<QWidget*>(SpeedCl), static_cast<QWidget*>(Lgain_red),
                     static_cast<QWidget*>(Lspeedcl_val)})
    w->setVisible(m.VerifyVisible);
  BGetGraph->setEnabled(m.GetGraphEnabled);
  BGetBEMF->setEnabled(m.BemfButtonsEnabled);
  BSaveBEMF->setEnabled(m.BemfButtonsEnabled);
  for (std::size_t i = 0; i < ProgressBars.size(); ++i) {
    const auto& bar = m.Bars[i];
    // The maximum is set only when it changed, and the value is capped at it: position 130 with
    // maximum 100 shows 100.
    if (ProgressBars[i]->maximum() != bar.maximum) ProgressBars[i]->setMaximum(bar.maximum);
    ProgressBars[i]->setValue(std::min(bar.position, bar.maximum));
    Images[i]->setVisible(m.Images[i]);
  }
  if (ProgressBarTOT->maximum() != m.ProgressTot.maximum) ProgressBarTOT->setMaximum(m.ProgressTot.maximum);
  ProgressBarTOT->setValue(std::min(m.ProgressTot.position, m.ProgressTot.maximum));
  SetText(Lspeed, m.Lspeed);
  SetText(Langle, m.Langle);
  SetText(Langlesin, m.Langlesin);
  SetText(Langindex, m.Langindex);
  SetText(LAngleHyst, m.LAngleHyst);
  SetText(LAngleDelay, m.LAngleDelay);
  SetText(Langle_phase_dis, m.Langle_phase_dis);
  SetText(Ltau_phase_dis, m.Ltau_phase_dis);
  SetText(Ltau_phase_dis_2, m.Ltau_phase_dis_2);
  SetText(Lampli, m.Lampli);
  SetText(LResolution, m.LResolution);
  SetText(LNoLinear, m.LNoLinear);
  SetText(Lshiftangle, m.Lshiftangle);
  SetText(LAngleError, m.LAngleError);
  SetText(LspeedError, m.LspeedError);
  vrAmplitude->SetValue(m.vrAmplitude);
  vrResolution->SetValue(m.vrResolution);
  vrNoLinear->SetValue(m.vrNoLinear);
  vrShiftAngle->SetValue(m.vrShiftAngle);
  vrAngleError->SetValue(m.vrAngleError);
  vrSpeedError->SetValue(m.vrSpeedError);
  // Visibility is changed only when it differs from the model, and the two charts always change
  // together.
  if (Chart1->isVisibleTo(this) != m.ChartsVisible) {
    Chart1->setVisible(m.ChartsVisible);
    ChartBEMF->setVisible(m.ChartsVisible);
  }
  RefreshCharts();
}

void TFSensAcq::RefreshCharts() {
  const tuning::SensorTeachingModel& m = model_;
  for (std::size_t c = 0; c < AngleLines.size(); ++c) Follow(AngleLines[c], m.AngleSeries[c], angleDrawn_[c]);
  Follow(LineSeries12, m.BemfSeries, bemfDrawn_);
  if (scopeClears_ != m.ScopeClears) {
    scopeClears_ = m.ScopeClears;
    VrScope->Clear();
    // After a clear, scopeAdded_ is set back by the buffer length, so the code below replays the
    // whole buffer. With 1000 added and 500 buffered it becomes 500.
    scopeAdded_ = m.ScopeAdded - std::min<std::uint64_t>(m.ScopeAdded, m.ScopeMeasured.size());
  }
  // These are the samples added since the last call, capped at the buffer length. The loop takes
  // the last fresh entries as the new ones. With 500 buffered, 1000 seen and 1030 added, indices
  // 470..499 are drawn.
  const std::uint64_t fresh = std::min<std::uint64_t>(m.ScopeAdded - scopeAdded_, m.ScopeMeasured.size());
  for (std::size_t i = m.ScopeMeasured.size() - fresh; i < m.ScopeMeasured.size(); ++i) {
    VrScope->AddValue(0, m.ScopeSetpoint[i]);
    VrScope->AddValue(1, m.ScopeMeasured[i]);
  }
  scopeAdded_ = m.ScopeAdded;
}
