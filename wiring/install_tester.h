#pragma once
// Connects the tester and graph windows to what they use of other windows:
// the main window's controller name, width and visibility, the parameter
// window's print command and language texts, the engine's list reset and
// the remote protocol's end of a recording, and the XML PDO decoder's load,
// PdoGrid selection and slots.

void InstallTesterWindows();
void UninstallTesterWindows();
