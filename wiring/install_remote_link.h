#pragma once
// The PC-to-PC link window joined to the main window: when the link comes up
// on the master, the main window's connection controls go on.

void InstallRemoteLink();
void UninstallRemoteLink();
