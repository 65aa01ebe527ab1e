#pragma once
// The program entry: creates every window of the program once, hidden, in
// its fixed order (the main window first), runs the message loop until the
// main window closes, and destroys the windows again.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace app {

// One window the entry creates.
struct WindowEntry {
  const char* className;    // "TMainForm"
  const char* pointerName;  // "MainForm"
  std::function<QWidget*()> create;  // creates it and sets its global pointer
  std::function<void()> forget;      // sets the global pointer back to null
  std::function<QWidget*()> current; // what the global pointer holds now
};

// The windows in creation order.
const std::vector<WindowEntry>& WindowOrder();

// Creates the windows in order, adding each to `windows` as it is made (so
// that those made before a failure can still be destroyed).
void CreateWindows(std::vector<QWidget*>& windows);
// Destroys them in the reverse order and clears their global pointers.
void DestroyWindows(std::vector<QWidget*>& windows);

// Sets the application's title, creates the windows, shows the main window and
// runs the message loop until the main window closes. Returns 0.
int ProjectEntry();

}  // namespace app
