#pragma once
// Connects the remote protocol to the windows: the main window's three
// timers drive it, RemoteView reaches the controls it changes. Installed with
// the connection engine, on the user-interface thread.

void InstallRemoteProtocol();
void UninstallRemoteProtocol();
// The parameter window's boxes and close in the remote protocol's parameter
// hooks, and out again.
void InstallRemoteParameterWindows();
void UninstallRemoteParameterWindows();
