#pragma once
// Copy the language texts into the controls of this folder's translated
// windows. Each window calls its applier when it is activated. Controls are
// found by their object names, so a window applies what it has.

class QWidget;

void SetTextsAlarmForm(QWidget* window);
void SetTextsE2pForm(QWidget* window);
void SetTextsMDataForm(QWidget* window);
void SetTextsPVaccForm(QWidget* window);
void SetTextsRamForm(QWidget* window);
void SetTextsTestForm(QWidget* window);
void SetTextsTestAdvanced(QWidget* window);
void SetTextsSetHmForm(QWidget* window);
