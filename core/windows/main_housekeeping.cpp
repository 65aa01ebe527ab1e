#include "core/windows/main_housekeeping.h"

#include <QCursor>
#include <QLabel>
#include <QString>
#include <atomic>
#include <cstdint>

#include "core/engine/connection_engine.h"
#include "core/engine/engine_state.h"
#include "core/engine/main_globals.h"
#include "core/windows/latency_form.h"
#include "core/windows/main_form.h"

namespace {

std::atomic<CursorPositionSource> g_cursorSource{nullptr};
AlarmLabelSource g_alarmLabels = nullptr;

// A style sheet costs a parse, a polish and a repaint: it is set only when
// it changes (the blink phase flips every 0.8 s).
void SetStyle(QWidget* widget, const QString& style) {
  if (widget && widget->styleSheet() != style) widget->setStyleSheet(style);
}

}  // namespace

void SetCursorPositionSource(CursorPositionSource source) { g_cursorSource.store(source); }

void SetAlarmLabelSource(AlarmLabelSource source) { g_alarmLabels = source; }

void EngineTimer100ms() {
  const bool running = MainTimerThread && MainTimerThread->Running.load();
  if (const std::int32_t n = engine::CalibrateEvery100ms(running, LongTimeout != 0); n > 0 && FLatencyTask)
    FLatencyTask->ShowEstimates(n);
  ++HundredMsCount;
  BlinkPhase = (HundredMsCount >> 3) & 1;
  const QString style = BlinkPhase ? "color: red" : "color: black";
  if (MainForm) SetStyle(MainForm->AlLabel, style);
  if (g_alarmLabels)
    for (QLabel* label : g_alarmLabels()) SetStyle(label, style);

  if (!MainForm) return;
  const CursorPositionSource source = g_cursorSource.load();
  const QPoint pointer = source ? source() : QCursor::pos();
  const QRect frame = MainForm->frameGeometry();
  if (MainForm->PanelSlip->isVisible()) {
    const int top = frame.top() + MainForm->PanelSlip->y() + MainForm->PanelSlip->height();
    const bool over = pointer.x() >= frame.left() && pointer.x() <= frame.left() + frame.width() &&
                      pointer.y() >= top && pointer.y() <= top + MainForm->PanelSlip->height();
    if (!over) {
      SetStyle(MainForm->PanelSlip, {});
      StripHoverCount = 0;
    } else if (StripHoverCount < 2) {
      SetStyle(MainForm->PanelSlip, "background-color: #FF915B");
      ++StripHoverCount;
    } else {
      SetStyle(MainForm->PanelSlip, {});
      MainForm->ReduceForm(false);
    }
  } else if (!frame.contains(pointer)) {
    if (StripHoverCount < 2)
      ++StripHoverCount;
    else
      MainForm->ReduceForm(true);
  } else {
    StripHoverCount = 0;
  }
}
