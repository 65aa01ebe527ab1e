#pragma once
// Showing a window again after hiding it, under X11. Hiding a top-level
// window withdraws it, and the window manager answers by letting go of it
// (its WM_STATE property goes); a window mapped again before that answer can
// be dropped by the window manager and never come on the screen.

#include <chrono>

class QWidget;

namespace ui {

// Waits until the window manager has let go of `window`, hidden, at most
// `deadline`; true when it has (or never held it, or the platform is not
// X11), false when the deadline passed first.
bool AwaitWithdrawn(const QWidget* window, std::chrono::milliseconds deadline);

}  // namespace ui
