#pragma once
// The program's own connection to the X server, where it runs on one.

struct xcb_connection_t;

namespace ui {

// Qt's connection to the X server; null on other platforms (the offscreen
// one among them, which may offer an X11 interface of its own) and where the
// program was built without the X client library.
xcb_connection_t* X11Connection();

}  // namespace ui
