#pragma once
// The program's own record of where the keyboard is. The window system says
// which window holds the keyboard only as it gets round to it: on a loaded
// machine, an old laptop or a remote display no window of ours may hold it
// for a moment while the window manager hands it from one to the next, and
// the answer to an earlier request can come after a later one. So the
// program decides from what it did and saw itself: the windows of ours that
// were activated, shown to take the keyboard, or given it, newest last.
//
// An activation that answers the program's own request after a newer window
// came (the strip handing the keyboard back just as a command opened a
// window) is late: it is not counted as the technician's turn, and the
// newer window is given the keyboard again.
//
// Every request ends: answered, superseded by a newer one, ended by the
// technician's own click or key press in a window of ours, or after a bound
// (unanswered: a window manager may refuse it, or Qt may never report its
// answer), counted from when the window manager has put the window on the
// screen (a starved one does that seconds late), yet ending in any case. While requests are pending, and for a while after Qt reports the
// keyboard lost, the record also looks where the window system itself has
// the keyboard (X's input focus), so that an answer Qt never reports still
// counts, and a loss Qt reports late (after the keyboard came back to a
// window of ours) is not taken for the last word: Qt is told.

#include <cstdint>
#include <functional>

class QEvent;
class QObject;
class QWidget;

namespace ui {

// The shown window of ours that holds the keyboard, or was activated, shown
// (unless shown without activating) or given the keyboard last; null when
// none is shown. `counts`: only the windows it accepts. Windows that only
// pass the keyboard through are never in use.
QWidget* WindowInUse(const std::function<bool(const QWidget*)>& counts = nullptr);

// Whether the program holds the keyboard, or is handing it between two of
// its windows: false once the technician turned to another program.
bool ProgramHasKeyboard();

// Asks the window manager to give the top-level `window` the keyboard (and
// bring it to the top), noting it as the window in use. A window that holds
// the keyboard already is only brought to the top: Qt would report no answer.
// `unanswered` runs when the request ends at its bound with no answer (not
// when superseded or ended by the technician): the caller then acts on where
// the keyboard really is (WindowWithKeyboard).
void GiveKeyboardTo(QWidget* window, std::function<void()> unanswered = nullptr);

// Whether `window` asked for the keyboard (GiveKeyboardTo) and the request
// has not ended yet.
bool AwaitsKeyboard(const QWidget* window);

// How many clicks and new key presses the technician has made in windows of
// ours: a window that gets the keyboard with none since the program asked
// for it elsewhere got it from the window manager, not by the technician's
// turn.
std::uint64_t TechnicianInputs();

// The window of ours that really holds the keyboard: Qt's active window,
// which the record corrects where the window system says otherwise (Qt
// reporting none); null when none of ours does.
QWidget* WindowWithKeyboard();

// Where the window system has the keyboard: the top-level window of ours
// with its input focus (null: none of ours), or no answer (yet). Tests stand
// for the window system with a source of their own (null: X's input focus,
// on platforms that have it).
struct FocusAnswer {
  bool answered = false;
  QWidget* window = nullptr;
};
using WindowSystemFocusSource = FocusAnswer (*)();
void SetWindowSystemFocusSource(WindowSystemFocusSource source);

// Leaves `window` out of the windows in use: it only holds the keyboard
// for a moment (the message window), and gives it back.
void PassKeyboardThrough(QWidget* window);

// Gives `control` the keyboard with its text selected (ui::GiveFirstInput,
// which selects it again when its window really gets the keyboard): the
// next value typed replaces the text whatever order the window manager's
// answer and the program's calls come in.
void GiveKeyboardBack(QWidget* control);

// Keeps the record: every event the application delivers, before its
// receiver sees it (ui::Application).
void NoteWindowEvent(const QObject* receiver, const QEvent* event);

}  // namespace ui
