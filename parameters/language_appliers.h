#pragma once
// Copy the language texts into the controls of this folder's translated
// windows. Each window calls its applier when it is activated. Controls are
// found by their object names, so a window applies what it has.

class QWidget;

void SetTextsEepForm(QWidget* window);
void SetTextsParamSheets(QWidget* window);
// The text part of the parameter window's applier; the window itself first
// shows its tabs with VisibleSheets(1, 0, ...) and, while no parameter list
// is loaded, also calls SetTextsParamSheets and disables the two extended
// saves.
void SetTextsParamForm(QWidget* window, bool parametersLoaded);
