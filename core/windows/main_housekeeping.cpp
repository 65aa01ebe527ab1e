#include "core/windows/main_housekeeping.h"

#include <QCursor>
#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <atomic>
#include <cstdint>

#include "core/engine/connection_engine.h"
#include "core/engine/engine_state.h"
#include "core/engine/main_globals.h"
#include "core/windows/latency_form.h"
#include "core/windows/main_form.h"
#include "platform/os/ticks.h"
#include "platform/os/timer_thread.h"

namespace {

std::atomic<CursorPositionSource> g_cursorSource{nullptr};
AlarmLabelSource g_alarmLabels = nullptr;

// A style sheet costs a parse, a polish and a repaint: it is set only when
// it changes.
void SetStyle(QWidget* widget, const QString& style) {
  if (widget && widget->styleSheet() != style) widget->setStyleSheet(style);
}

// The blink goes into the label's palette: a palette change repaints the
// label alone, where a style sheet re-polishes it and lays its panel out
// again. A label without text has nothing to colour and is left as it is
// (no repaint every 0.8 s while no alarm is shown); it takes the colour at
// the first tick after its text comes.
void SetAlarmColour(QLabel* label, const QColor& colour) {
  if (!label || label->text().isEmpty()) return;
  if (label->testAttribute(Qt::WA_SetPalette) && label->palette().color(QPalette::WindowText) == colour) return;
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

}  // namespace

void SetCursorPositionSource(CursorPositionSource source) { g_cursorSource.store(source); }

void SetAlarmLabelSource(AlarmLabelSource source) { g_alarmLabels = source; }

namespace {

// The engine's calls in 100 ms at the timer's interval, rounded up: what a
// dozing timer's skipped ticks count as.
std::int32_t FullRateCalls() {
  const std::int64_t interval = MainTimerThread ? MainTimerThread->Interval.load() : 0;
  if (interval <= 0) return 0;
  constexpr std::int64_t kHundredMs = 100'000'000;  // ns
  const std::int64_t period = interval * os::kTickNanoseconds;
  return static_cast<std::int32_t>((kHundredMs + period - 1) / period);
}

}  // namespace

void EngineTimer100ms() {
  const bool running = MainTimerThread && MainTimerThread->Running.load();
  if (const std::int32_t n = engine::CalibrateEvery100ms(running, LongTimeout != 0, FullRateCalls());
      n > 0 && FLatencyTask)
    FLatencyTask->ShowEstimates(n);
  ++HundredMsCount;
  BlinkPhase = (HundredMsCount >> 3) & 1;
  const QColor colour = BlinkPhase ? QColor(Qt::red) : QColor(Qt::black);
  if (MainForm) SetAlarmColour(MainForm->AlLabel, colour);
  if (g_alarmLabels)
    for (QLabel* label : g_alarmLabels()) SetAlarmColour(label, colour);

  if (!MainForm) return;
  // While the full window cannot be reduced the pointer does not matter, and
  // reading it is a round trip to the display server ten times a second.
  if (!MainForm->PanelSlip->isVisible() && !MainForm->CanReduce()) {
    StripHoverCount = 0;
    return;
  }
  const CursorPositionSource source = g_cursorSource.load();
  const QPoint pointer = source ? source() : QCursor::pos();
  if (MainForm->PanelSlip->isVisible()) {
    if (!MainForm->HoverZone().contains(pointer)) {
      SetStyle(MainForm->PanelSlip, {});
      StripHoverCount = 0;
    } else if (StripHoverCount < 2) {
      SetStyle(MainForm->PanelSlip, "background-color: #FF915B");
      ++StripHoverCount;
    } else {
      SetStyle(MainForm->PanelSlip, {});
      MainForm->ReduceForm(false);
    }
  } else if (!MainForm->frameGeometry().contains(pointer)) {
    if (StripHoverCount < 2)
      ++StripHoverCount;
    else
      MainForm->ReduceForm(true);
  } else {
    StripHoverCount = 0;
  }
}
