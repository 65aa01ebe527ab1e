#pragma once
// Copy the language texts into the controls of this folder's translated
// windows. Each window calls its applier when it is activated (the main window
// at every profile selection). Controls are found by their object names, so a
// window applies what it has.

#include <array>
#include <string>

class QWidget;

void SetTextsChangeForm(QWidget* window);
void SetTextsComForm(QWidget* window);  // the device list: see ComDeviceItems
void SetTextsEditForm(QWidget* window);
void SetTextsMainForm(QWidget* window);

// The seven items of the device dialog's adapter list, in order.
std::array<std::string, 7> ComDeviceItems();
