#pragma once
// Showing a window again after hiding it, under X11. Hiding a top-level
// window withdraws it, and the window manager answers by letting go of it
// (its WM_STATE property goes); a window mapped again before that answer can
// be dropped by the window manager and never come on the screen, while Qt
// counts it shown.

#include <chrono>

class QWidget;

namespace ui {

// Waits until the window manager has let go of `window`, hidden, at most
// `deadline`; true when it has (or never held it, or the platform is not
// X11), false when the deadline passed first.
bool AwaitWithdrawn(const QWidget* window, std::chrono::milliseconds deadline);

// Makes every showing of the top-level `window` reach the screen: a showing
// waits (bounded) for the window manager to let go of the window hidden
// before, and a window still not on the screen a moment after it was shown
// is shown anew, a few times at most, keeping the keyboard it asked for.
// Lasts as long as the window.
void KeepShowingsOnScreen(QWidget* window);

}  // namespace ui
