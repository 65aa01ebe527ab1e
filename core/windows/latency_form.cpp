/*
 * Builds a tool window whose slider sets the engine timer's latency. TrackBarChange lifts any
 * position under kLatencyMin up to it, stores the result in LatencySetting and selectionEnd_, and,
 * when MainTimerThread exists, sets its Interval through LatencyInterval. SetLatency pushes a
 * configuration value through that same path. The four estimate labels start hidden. Timer1 ticks
 * every 200 ms while the window is shown or active and makes them visible once the engine thread
 * reports it is running. ShowEstimates then fills the labels from the call count and the time
 * elapsed since the previous display.
 */
#include "core/windows/latency_form.h"

#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "core/windows/latency.h"
#include "core/engine/main_globals.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/first_input.h"
#include "platform/ui/window_keys.h"

namespace {

QLabel* NamedLabel(QWidget* parent, const char* name, const char* text) {
  auto* label = new QLabel(ui::ToQString(text), parent);
  label->setObjectName(name);
  return label;
}

// Takes the first character of the locale's decimal point and falls back to '.' when the locale
// gives an empty string.
char LocaleDecimalSeparator() {
  const QString point = QLocale().decimalPoint();
  return point.isEmpty() ? '.' : ui::FromQString(point.left(1)).front();
}

// Now as a date-time value: days since 30 December 1899.
double NowAsDays() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 86400000.0 + 25569.0; }

}  // namespace

TFLatencyTask::TFLatencyTask(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("FLatencyTask");
  setWindowTitle("Latency Task");

  StaticText1 = NamedLabel(this, "StaticText1", "Delay to perform the transmission task. ");
  QFont bold = StaticText1->font();
  bold.setBold(true);
  StaticText1->setFont(bold);

  TrackBar = new QSlider(Qt::Horizontal, this);
  TrackBar->setObjectName("TrackBar");
  // The slider starts at 0 rather than kLatencyMin, so TrackBarChange must lift low positions:
  // dragging to 5 snaps the slider back to 10.
  TrackBar->setRange(0, kLatencyMax);
  TrackBar->setValue(kLatencyDefault);
  TrackBar->setTickInterval(10);
  TrackBar->setTickPosition(QSlider::TicksBothSides);
  // The lambda runs TrackBarChange on every value change, whether the user drags the slider or
  // code sets it without blocking signals.
  connect(TrackBar, &QSlider::valueChanged, this, [this] { TrackBarChange(); });

  LabelFaster = NamedLabel(this, "LabelFaster", "Faster");
  LabelSlower = NamedLabel(this, "LabelSlower", "Slower");
  LabelSlower->setAlignment(Qt::AlignRight | Qt::AlignVCenter);  // level with "Faster"

  BClose = new QPushButton("OK", this);
  BClose->setObjectName("BClose");
  connect(BClose, &QPushButton::clicked, this, [this] { BCloseClick(); });

  LabelRate = NamedLabel(this, "LabelRate", "Estimated Rate :");
  LestimatedLatency = NamedLabel(this, "LestimatedLatency", "1,00x");
  LabelBaseTime = NamedLabel(this, "LabelBaseTime", "BaseTime:");
  LestimatedBaseTime = NamedLabel(this, "LestimatedBaseTime", "1,00x");
  // These four labels stay hidden until Timer1Timer sees the engine thread running.
  for (QLabel* label : {LabelRate, LestimatedLatency, LabelBaseTime, LestimatedBaseTime}) label->setVisible(false);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(200);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

  auto* layout = new QGridLayout(this);
  layout->addWidget(StaticText1, 0, 0, 1, 4);
  layout->addWidget(TrackBar, 1, 0, 1, 4);
  layout->addWidget(LabelFaster, 2, 0);
  layout->addWidget(LabelSlower, 2, 3);
  layout->addWidget(LabelRate, 3, 0);
  layout->addWidget(LestimatedLatency, 3, 1);
  layout->addWidget(LabelBaseTime, 3, 2);
  layout->addWidget(LestimatedBaseTime, 3, 3);
  layout->addWidget(BClose, 4, 3);
  resize(380, 170);
}

void TFLatencyTask::TrackBarChange() {
  if (TrackBar->value() < kLatencyMin) {
    // The blocker stops setValue from re-entering TrackBarChange. This call then carries on with
    // the corrected value.
    const QSignalBlocker block(TrackBar);
    TrackBar->setValue(kLatencyMin);
  }
  const std::int32_t position = TrackBar->value();
  selectionEnd_ = position;
  LatencySetting = position;
  // Example: position 150 sets the engine timer's Interval to 15 ticks.
  if (MainTimerThread != nullptr) MainTimerThread->Interval = static_cast<std::int32_t>(LatencyInterval(position));
}

// LatencySetting is overwritten by TrackBarChange with the slider's own value. A config value of
// 250 ends as 200 (the slider's maximum), and 5 ends as 10.
void TFLatencyTask::SetLatency(std::int32_t value) {
  LatencySetting = value;
  {
    const QSignalBlocker block(TrackBar);
    TrackBar->setValue(value);  // the track bar keeps it within 0-200
  }
  // This call is explicit because signals were blocked, and because setValue emits nothing when
  // the value does not change.
  TrackBarChange();
}

void TFLatencyTask::BCloseClick() { close(); }

// This timer only ever shows the labels. Once visible, they stay visible until the window is
// rebuilt.
void TFLatencyTask::Timer1Timer() {
  if (MainTimerThread != nullptr && MainTimerThread->Running.load() != 0)
    for (QLabel* label : {LabelRate, LestimatedLatency, LabelBaseTime, LestimatedBaseTime}) label->setVisible(true);
}

void TFLatencyTask::ShowEstimates(std::int32_t calls) {
  // A hidden window returns before updating previousDisplay_. The first display after reopening
  // therefore measures from the last display before the window was hidden.
  if (!isVisible()) return;
  const double now = NowAsDays();
  const double elapsed = now - previousDisplay_;
  previousDisplay_ = now;
  const char separator = LocaleDecimalSeparator();
  LestimatedLatency->setText(ui::ToQString(EstimatedRateText(calls, separator)));
  LestimatedBaseTime->setText(ui::ToQString(EstimatedBaseTimeText(elapsed, separator)));
}

// Timer1 runs only while the window is shown. It starts here and on activation, and stops in
// hideEvent.
void TFLatencyTask::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Timer1->start();
  // The track bar is what this window sets: the arrows move it at once.
  ui::GiveFirstInput(TrackBar);
}

void TFLatencyTask::keyPressEvent(QKeyEvent* event) {
  // Return is OK, Escape closes: both only close, the setting already applies.
  if (!ui::TakeWindowKey(this, event, BClose)) QWidget::keyPressEvent(event);
}

void TFLatencyTask::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Calling start on a QTimer that is already running restarts its 200 ms interval.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) Timer1->start();
}

void TFLatencyTask::hideEvent(QHideEvent* event) {
  // The timer stops before the base class hides the window, so no tick arrives for a hidden
  // window.
  Timer1->stop();
  QWidget::hideEvent(event);
}
