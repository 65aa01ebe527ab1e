#pragma once
// The program's own connection to the X server, where it runs on one.

#include <cstdint>

class QWidget;
struct xcb_connection_t;

namespace ui {

// Qt's connection to the X server; null on other platforms (the offscreen
// one among them, which may offer an X11 interface of its own) and where the
// program was built without the X client library.
xcb_connection_t* X11Connection();

// The native window the top-level `window` has now, as the window system
// knows it; 0 where it has none. The widget's own id (internalWinId) stays
// the first native window's where Qt makes the window anew, as it does when
// a shown window's flags change (the main window becoming its strip).
std::uint32_t NativeWindowOf(const QWidget* window);

}  // namespace ui
