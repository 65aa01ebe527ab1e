#pragma once
// Registers the windows of the other folders that the main window opens, by
// their global pointers' names, in the main window folder's directory. Once at
// start, on the user-interface thread; the pointers are read at each use.

void InstallWindowDirectory();
// Takes them out again (program end, tests).
void UninstallWindowDirectory();
