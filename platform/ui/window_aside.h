#pragma once
// A window hidden while another window stands in for it (a dialog it opened
// in its place) is still open: what its closing does, such as bringing the
// main window back or ending its operations, must not run. Setting it aside
// marks the hide as such until the window is shown again.

class QWidget;

namespace ui {

// Hides `window` for another window without closing it.
void SetAside(QWidget* window);
// True from SetAside until `window` is next shown.
bool IsSetAside(const QWidget* window);

}  // namespace ui
