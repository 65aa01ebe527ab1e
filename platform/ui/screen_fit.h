#pragma once
// Keeps every top-level window inside the screen's available area: a window
// that never chose a place is centred, one placed by its own position is
// moved in where it sticks out, and one too large for the area is made
// smaller, below what its layout asks for too while its controls stay whole
// and apart. Where they cannot (placed by position, or a layout that would
// cut or overlap them), its content goes into a scroll area at the size it
// needs, so every control can still be reached.

#include <QMargins>
#include <QRect>

class QScrollArea;
class QWidget;

namespace ui {

// The frame rectangle `frame` (window decorations included) placed inside
// `area`: no larger than the area, centred when `centre` is set, else moved
// the least distance that brings it inside.
QRect PlaceInArea(const QRect& frame, const QRect& area, bool centre);

// Places a top-level window that is about to be shown (see above). Windows
// of other kinds (menus, tool tips, child widgets) are left alone.
void FitToScreen(QWidget* window);
// The same inside `area` (a screen's available area).
void FitToArea(QWidget* window, const QRect& area);
// The scroll area a window's content was moved into, or null.
QScrollArea* ScrollOf(const QWidget* window);

// The decorations a window manager puts around a window, as far as the
// windows shown so far tell; an estimate before any of them was framed.
QMargins FrameMarginsEstimate(const QWidget* window);

}  // namespace ui
