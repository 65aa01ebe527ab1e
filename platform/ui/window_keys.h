#pragma once
// The keys a small window that is not a QDialog takes for itself, as a dialog
// does: Return and Enter press its OK button, Escape closes it as its title
// bar's close button does. Called from the window's keyPressEvent, so a
// control that takes the key itself (a grid, an edit) keeps it.
//
// And a key held down acts once: the repeats of a held Return or Enter do
// nothing in a window that stays open after its action (a write, a read),
// where each repeat would do it again and dismiss what answered it unread.
//
// A repeat is told by one rule (IsRepeatedKey). Qt marks a key event as a
// repeat on X11 only when the next press already waits in the queue as it
// handles the release; on a loaded machine it often does not yet. The X
// server stamps each repeat's release and the press after it with one and
// the same time, which a person's second press never has; so the program
// keeps the window system's last key release (NoteKeyEvent) and judges each
// press by its time stamp alone: no guess at the server's repeat delay.

class QEvent;
class QAbstractButton;
class QKeyEvent;
class QObject;
class QWidget;

namespace ui {

// True when the key was the window's: Return or Enter clicked `okButton`
// (when it is shown and enabled; null: Return does nothing), or Escape closed
// `window`. A repeat of a held Return or Enter is taken and does nothing.
bool TakeWindowKey(QWidget* window, QKeyEvent* event, QAbstractButton* okButton);

// The repeats of a held Return or Enter are dropped before they reach any
// control of `window` (its default button, a focused button, an edit). Lasts
// as long as the window.
void IgnoreHeldEnter(QWidget* window);

// A press (or its shortcut override) that repeats a key held down: one Qt
// marks as a repeat, or one stamped with the time of the release just
// before it, of the same key. The latter only for the window system's own
// events (with a native scan code and a time stamp), as NoteKeyEvent
// recorded them. A press with no release seen before it (the release went
// to a window a modal one blocks, or to a menu that closed on the press) is
// a new one, however soon it comes.
bool IsRepeatedKey(const QKeyEvent* event);

// A repeat of a held Return or Enter.
bool IsHeldEnter(const QKeyEvent* event);

// Keeps the record IsRepeatedKey judges from: every event the application
// delivers, before its receiver sees it. Only key events delivered to a
// native window (their first delivery) count; the program losing the
// keyboard forgets the last release.
void NoteKeyEvent(const QObject* receiver, const QEvent* event);

}  // namespace ui
