#pragma once
// The CANopen test panel joined to the rest of the program: the latency
// setting, the main window's connection start, the free-message transmitter
// and the back-to-back test window.

void InstallCanOpenPanel();
void UninstallCanOpenPanel();
