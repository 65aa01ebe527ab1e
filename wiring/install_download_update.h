#pragma once
// The firmware download and update check windows joined to the main window's
// commands, the value dialog and the main window's close.

void InstallDownloadAndUpdate();
void UninstallDownloadAndUpdate();
