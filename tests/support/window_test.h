#pragma once
// Helpers for tests that drive real windows by their controls' objectNames.

#include <QApplication>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialog_service.h"

class QTableWidget;

namespace test {

// The auto-responder every test program installs; tests queue answers on it
// and read what was asked.
ui::AutoResponder& Responder();

// The child of `root` with this objectName (root itself when it matches);
// fails the test and returns null when there is none.
QWidget* Find(QWidget* root, const QString& name);

template <typename T>
T* FindAs(QWidget* root, const QString& name) {
  return qobject_cast<T*>(Find(root, name));
}

// Clicks a button, tool button or action-bearing control by name.
void Click(QWidget* root, const QString& name);

// The visible text of a label, line edit, button or similar control, as cp1252.
std::string Text(QWidget* root, const QString& name);
// The text of a grid's cell, or "" where the cell has no item.
std::string Cell(QTableWidget* grid, int row, int column);

// Runs the event loop until `done` holds or the deadline passes; true when it held.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Processes pending events once (queued calls, layouts).
void Pump();

// Input as the window system delivers it, not sent to a chosen control: keys
// go to whatever control of `window` has the keyboard, a click lands on the
// point under the pointer (and gives the control there the keyboard as a
// real click does).
void TypeInto(QWidget* window, const QString& keys);
void PressKeyIn(QWidget* window, Qt::Key key);
// A key to whichever window of the program holds the keyboard now; fails the
// test when none does.
void PressKey(Qt::Key key);
bool HoldsTheKeyboard(const QWidget* window);
void ClickOn(QWidget* control);
void DoubleClickAt(QWidget* control, QPoint at);
// Closes a window as its title bar's close button does.
void CloseByWindowSystem(QWidget* window);

// Saves a picture of the window (for looking at it, not for asserting).
bool SavePng(QWidget* window, const std::filesystem::path& file);
// Where the pictures go: `name` in the "test-pictures" folder of the build
// folder (created when missing).
std::filesystem::path PicturePath(const std::string& name);

// Looks at a shown, laid-out top-level window as a user would: no two visible
// controls overlap (a control and the controls inside it excepted), every
// control lies inside its window and its parent, every button, check box and
// label shows its whole text, and every grid column is wider than the widest
// text it shows (one line, as the grids draw it). Each fault is reported with
// the controls' names. Saves the picture as screenshots/<picture>.png in the
// build folder.
void CheckLayout(QWidget* window, const std::string& picture);
// What CheckLayout finds, one text per fault (no picture).
std::vector<std::string> LayoutFaults(QWidget* window);

// The controls of a shown window that cannot be seen whole (as much of them
// as the window's room allows), even scrolled to where the window scrolls
// its content; one text per control. Leaves the window scrolled to its start.
std::vector<std::string> UnreachableControls(QWidget* window);

// Fits a shown window into a screen whose available area is `area`, as the
// program does, and checks what the user gets there: the window and its
// frame inside the area, every control reachable (see UnreachableControls)
// and the checks of CheckLayout. Saves screenshots/<picture>.png and, when
// the window scrolls, screenshots/<picture>Scrolled.png scrolled to its far
// corner.
void CheckFitted(QWidget* window, const QRect& area, const std::string& picture);

}  // namespace test
