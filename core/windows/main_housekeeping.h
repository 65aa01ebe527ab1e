#pragma once
// The main window's 100 ms housekeeping: the engine's time-out calibration,
// the alarm blink and the reduced main window's strip.

#include <QPoint>
#include <vector>

class QLabel;

void EngineTimer100ms();

// Where the housekeeping reads the mouse pointer (tests put theirs; null
// restores QCursor::pos).
using CursorPositionSource = QPoint (*)();
void SetCursorPositionSource(CursorPositionSource source);

// The alarm labels of the other windows that blink with the main window's,
// as they are now (a window that does not exist gives none). The wiring
// installs it; windows come and go, so it is asked on every tick.
using AlarmLabelSource = std::vector<QLabel*> (*)();
void SetAlarmLabelSource(AlarmLabelSource source);
