#pragma once
// What the service windows (logbook, accelerator, RAM, EEPROM, motor data,
// hour meter, EEPROM range) need of the main and parameter windows, which
// they may not include: the wiring fills these. An empty hook does nothing.

#include <functional>
#include <string>

class QObject;
class QWidget;

struct ServiceSources {
  // The window's language texts (caption, labels, buttons), on each activation.
  std::function<void(QWidget* window)> ApplyTexts;
  // The connected controller's name as the main window shows it.
  std::function<std::string()> ControllerName;
  // The parameter window's print with this sender.
  std::function<void(QObject* sender)> Print;
  // The item-description table moved to the item of this name (case
  // ignored; else to its first record): that record's description.
  std::function<std::string(const std::string& itemName)> AlarmItemDescription;
};
ServiceSources& ServiceHooks();
