#pragma once
// The service windows (logbook, accelerator, RAM, EEPROM, motor data, hour
// meter, EEPROM range) joined to the main and parameter windows: texts,
// controller name, print, item descriptions, the parameter file's and the
// print's logbook rows and Restore Default Parameters.

void InstallServiceWindows();
void UninstallServiceWindows();
