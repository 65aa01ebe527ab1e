#pragma once
// Connects the tuning windows to what they read of the main window (blink
// phase, alarm label, controller name), the password dialog's tuning unlock
// and the parameter window's value dialog.

void InstallTuningWindows();
void UninstallTuningWindows();
