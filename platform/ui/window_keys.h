#pragma once
// The keys a small window that is not a QDialog takes for itself, as a dialog
// does: Return and Enter press its OK button, Escape closes it as its title
// bar's close button does. Called from the window's keyPressEvent, so a
// control that takes the key itself (a grid, an edit) keeps it.

class QAbstractButton;
class QKeyEvent;
class QWidget;

namespace ui {

// True when the key was the window's: Return or Enter clicked `okButton`
// (when it is shown and enabled; null: Return does nothing), or Escape closed
// `window`.
bool TakeWindowKey(QWidget* window, QKeyEvent* event, QAbstractButton* okButton);

}  // namespace ui
