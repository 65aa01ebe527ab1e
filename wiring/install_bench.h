#pragma once
// The motor test bench joined to the tuning folder's sensor teaching window.

void InstallBenchWindows();
void UninstallBenchWindows();
