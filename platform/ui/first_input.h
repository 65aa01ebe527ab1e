#pragma once
// A dialog's first input at each of its openings: it holds the keyboard, and
// the value it starts with is selected, so that what the user types replaces
// that value instead of being added to it. Without this a window gives the
// keyboard back to the control that had it when it last closed.

class QWidget;

namespace ui {

// Gives `control` the keyboard (once its window is active, where it is not
// yet) and selects its text: a line edit's, a spin box's or an editable combo
// box's, now and again each time the control really gets the keyboard until
// it is typed or clicked into. Other controls only get the keyboard.
void GiveFirstInput(QWidget* control);

// Selects the text of `control` as GiveFirstInput does, without moving the
// keyboard.
void SelectText(QWidget* control);

}  // namespace ui
