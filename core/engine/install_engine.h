#pragma once
// Puts the connection engine into the running program: the reply processor
// as the front end's ElaboraCan, the engine tick as MainTimerThread's event,
// the 100 ms housekeeping, the main window's Start, the node list reset and
// what the engine shows in the windows. User-interface thread; called again
// after the windows are re-created, it re-points everything at the new ones.

#include <QPoint>

void InstallConnectionEngine();

// The 100 ms housekeeping (calibration, blink, the reduced main window's strip).
void EngineTimer100ms();

// Where the housekeeping reads the mouse pointer (tests put theirs; null
// restores QCursor::pos).
using CursorPositionSource = QPoint (*)();
void SetCursorPositionSource(CursorPositionSource source);
