#pragma once
// Links the parameter windows and the main window both ways: the parameter
// folder's MainWindowLink filled from the main window and its small dialogs,
// and the main window's file, print and customer-default commands from the
// parameter folder. Once at start, on the user-interface thread; windows are
// reached through their global pointers at each use.

void InstallParameterWindowLinks();
// Takes the links out again (program end, tests).
void UninstallParameterWindowLinks();
