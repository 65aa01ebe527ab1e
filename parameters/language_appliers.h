#pragma once
// Copy the language texts into the controls of the translated windows. Each
// translated window calls its applier when it is activated (the main window
// at every profile selection). Controls are found by their object names, so
// a window applies what it has.

#include <array>
#include <string>

class QWidget;

void SetTextsAlarmForm(QWidget* window);
void SetTextsChangeForm(QWidget* window);
void SetTextsComForm(QWidget* window);  // the device list: see ComDeviceItems
void SetTextsE2pForm(QWidget* window);
void SetTextsEditForm(QWidget* window);
void SetTextsEepForm(QWidget* window);
void SetTextsMainForm(QWidget* window);
void SetTextsMDataForm(QWidget* window);
void SetTextsParamSheets(QWidget* window);
// The text part of the parameter window's applier; the window itself first
// shows its tabs with VisibleSheets(1, 0, ...) and, while no parameter list
// is loaded, also calls SetTextsParamSheets and disables the two extended
// saves.
void SetTextsParamForm(QWidget* window, bool parametersLoaded);
void SetTextsPVaccForm(QWidget* window);
void SetTextsRamForm(QWidget* window);
void SetTextsTestForm(QWidget* window);
void SetTextsTestAdvanced(QWidget* window);
void SetTextsSetHmForm(QWidget* window);

// The seven items of the device dialog's adapter list, in order.
std::array<std::string, 7> ComDeviceItems();
