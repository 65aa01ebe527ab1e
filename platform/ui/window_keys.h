#pragma once
// The keys a small window that is not a QDialog takes for itself, as a dialog
// does: Return and Enter press its OK button, Escape closes it as its title
// bar's close button does. Called from the window's keyPressEvent, so a
// control that takes the key itself (a grid, an edit) keeps it.
//
// And a key held down acts once: the repeats of a held Return or Enter do
// nothing in a window that stays open after its action (a write, a read),
// where each repeat would do it again and dismiss what answered it unread.

class QAbstractButton;
class QKeyEvent;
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

// A repeat of a held Return or Enter.
bool IsHeldEnter(const QKeyEvent* event);

}  // namespace ui
