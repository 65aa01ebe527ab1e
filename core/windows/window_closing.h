#pragma once
// What every function window owes when it closes, in one place: the main
// window comes back when opening the window hid it (else no window would be
// left on screen), and the operations the window asked for end, so that the
// other windows' commands find the engine free. The main window's commands
// set the rule when they open a window; a window built later keeps it by
// being opened through them. User-interface thread only.

#include <initializer_list>

#include "core/engine/engine_state.h"

class QWidget;

namespace windowclose {

// From now until `window` next opens: when it closes (or is hidden by the
// program, not by minimising nor set aside for a window of its own, see
// ui::SetAside), `mainWindow` is shown again when it is hidden
// (null: it stays as it is) and each of `operations` is ended (current
// operation cleared while it is that one, its request bit withdrawn).
void OnClose(QWidget* window, QWidget* mainWindow, std::initializer_list<OperationCode> operations);

}  // namespace windowclose
