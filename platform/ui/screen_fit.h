#pragma once
// Keeps every top-level window inside the screen's available area: a window
// that never chose a place is centred, one placed by its own position is
// moved in where it sticks out, and one too large for the area is made
// smaller, below what its layout asks for too while its controls stay whole
// and apart. Where they cannot (placed by position, or a layout that would
// cut or overlap them), its content goes into a scroll area at the size it
// needs, so every control can still be reached. A window kept on top of the
// others can reserve a band of the screen that the other windows keep clear of.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <Qt>
#include <QtGlobal>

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
// The same inside `area` (a screen's available area), clear of the reserved
// band (see KeepClear).
void FitToArea(QWidget* window, const QRect& area);
// The scroll area a window's content was moved into, or null.
QScrollArea* ScrollOf(const QWidget* window);

// Whether windows are fitted as they are shown (the program's choice; off by
// default: tests and benchmarks keep the sizes the windows ask for).
void SetFitWindowsToScreen(bool on);
bool FitsWindowsToScreen();

// The available area windows are fitted into, in place of their screen's (an
// empty rectangle: the screen's own). Tests stand for a screen size with it.
void SetScreenArea(const QRect& area);
// The available area of the screen the window is on (or the one set above).
QRect ScreenArea(const QWidget* window);

// While `owner`, a window kept on top of the others, is shown with `band`
// (screen coordinates) reserved, another window that would lie over the band
// is placed in the part of its area below it, made smaller or scrolled there
// as above; windows already shown over it are placed again when windows are
// fitted. An empty band, or the owner's end, frees it; the owner itself is
// never moved for it.
void KeepClear(QWidget* owner, const QRect& band);
// The band `window` is kept clear of: empty while windows are not fitted,
// none is reserved, or `window` is the band's owner. A window placed over it
// is moved below it.
QRect ReservedBand(const QWidget* window);
// Called as a shown top-level window moves (a drag by its title bar, the
// window manager, its own code), and judged where the window really rests:
// no pointer button held, and still for 100 ms since, however long a drag
// pauses. A window moved by MoveFrameTo or the fitting that rests its
// decorations away from where its frame was meant to be (a window manager
// that took the place for the window's own, or the other way round, also
// seconds later as it frames a window on a loaded machine) is moved there
// again, once for each such move. While windows are fitted, a window
// resting over the reserved band is moved down below it, keeping its
// side-to-side place, as windows shown over the band are: once for each
// move that ends there, wherever it began; a placement the window manager
// refused (the window never seen where it was put) is not asked again, nor
// one it undid (the window seen where it was put, then moved on within a
// few seconds with no pointer button seen held since: no drag). Whatever
// moved it, a window resting with its title bar off the screen (where it
// cannot be dragged back) is brought back on, below the band where it
// would lie over it; not again where the window manager answers that by
// putting it back where it was, or reading the place the other way round.
void KeepClearAfterMove(QWidget* window);
// Windows whose move has not been judged yet.
int MovesPending();

// The pointer buttons held down, as the display server knows them: under X
// a drag by the title bar belongs to the window manager, and the program
// sees no button event of it. Tests stand for the pointer with a source of
// their own (null: the display server's).
using PointerButtonsSource = Qt::MouseButtons (*)();
void SetPointerButtonsSource(PointerButtonsSource source);
Qt::MouseButtons PointerButtons();
// The clock, in milliseconds, that rests and the watch of moved windows are
// timed by. Tests stand for it with one of their own (null: a steady clock).
using ClockSource = qint64 (*)();
void SetClockSource(ClockSource source);

// Whether the window system shows the top-level `window` yet (Qt has it
// exposed): until then the window manager has not got round to it, and has
// answered nothing asked of it about the window. Tests stand for the window
// system with a source of their own (null: Qt's).
using ShownSource = bool (*)(const QWidget* window);
void SetShownSource(ShownSource source);
bool ShownByWindowSystem(const QWidget* window);

// The frame `window` has, decorations included, or will have once the window
// manager has framed it (with the decorations FrameMarginsEstimate gives).
QRect FrameOf(const QWidget* window);
// Moves `window` so that its frame's top-left corner comes to `frameTopLeft`,
// whether or not the window manager has framed it yet.
void MoveFrameTo(QWidget* window, QPoint frameTopLeft);
// The part of `area` below the band `window` is kept clear of; the whole
// area when there is none, or nothing is left below it.
QRect BelowReservedBand(const QWidget* window, const QRect& area);

// The decorations a window manager puts around a window, as far as the
// windows shown so far tell; an estimate before any of them was framed.
QMargins FrameMarginsEstimate(const QWidget* window);

}  // namespace ui
