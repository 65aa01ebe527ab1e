#pragma once
// Showings that reach the screen, under X11. Qt counts a window shown once it
// asked for it; the window manager may still lose it: a window hidden and
// shown again before the window manager let go of it can be dropped, and a
// window minimised with the one it stands above stays off the screen. Qt
// then counts it shown and nothing asks for it again.

#include <functional>

class QWidget;

namespace ui {

// Whether the top-level `window` is on the screen: under X11 mapped with
// every window it lies in (its frame too), asked of the X server (one round
// trip); elsewhere shown and exposed as Qt has it.
bool IsOnScreen(const QWidget* window);

// Makes every showing of the top-level `window` reach the screen. After each
// showing it looks, a few times over a few seconds on the window's own
// thread and never waiting there, whether the window is on the screen, and
// where not asks for it again (the window manager restores a minimised one,
// takes a withdrawn one anew, and one it still holds unmapped is withdrawn
// first). `lost` runs when the window is still not on the screen at the
// end. Lasts as long as the window.
void KeepShowingsOnScreen(QWidget* window, std::function<void()> lost = {});

// For a window Qt counts shown: the same watch as after a showing, started
// again unless it runs. Nothing for a window without KeepShowingsOnScreen.
void BringBackOnScreen(QWidget* window);

// Whether the watch of `window` runs (a showing not yet seen on the screen).
bool WatchesShowing(const QWidget* window);

}  // namespace ui
