#pragma once
// The service windows (logbook, accelerator, RAM, EEPROM, motor data, hour
// meter, EEPROM range) joined to the main and parameter windows: texts,
// controller name, print, item descriptions, the parameter file's and the
// print's logbook rows and Restore Default Parameters.

#include <string>

void InstallServiceWindows();
// The item-description table's text for an item name (case ignored), the
// first record's when none has that name, empty while the table is closed.
std::string ItemDescription(const std::string& itemName);
void UninstallServiceWindows();
