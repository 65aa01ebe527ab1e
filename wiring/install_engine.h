#pragma once
// Puts the connection engine into the running program: the reply processor
// as the front end's ElaboraCan, the main window's Start, the node list reset,
// the formatters' controller data and what the engine shows in the windows.
// The program entry calls it once, after the windows exist, on the
// user-interface thread; the hooks reach the windows through their global
// pointers, so re-created windows need nothing new. The main window runs the
// tick (MakeConnectionTimer) and the 100 ms housekeeping itself.

void InstallConnectionEngine();
// Takes every hook out again (program end, tests).
void UninstallConnectionEngine();
