#pragma once
// What the tester and graph windows need from windows of other folders (the
// main window, the parameter window's print and language texts, the PDO
// decoder, the item-description table). The program's wiring fills it; an
// empty member is skipped.

#include <functional>
#include <string>

class QObject;
class QWidget;

struct TesterHooks {
  // The connected controller's name as the main window shows it.
  std::function<std::string()> ControllerName;
  // The main window's width (the tester is never narrower) and showing it.
  std::function<int()> MainWindowWidth;
  std::function<void()> ShowMainWindow;
  // The parameter window's print command with the sender it prints for.
  std::function<void(QObject* sender)> PrintCommand;
  // Language texts of the tester and its settings window.
  std::function<void(QWidget*)> SetTextsTestForm;
  std::function<void(QWidget*)> SetTextsTestAdvanced;
  // The PDO decoder's load command and its grid selection.
  std::function<void()> LoadXml;
  std::function<void(int column, int row)> PdoGridSelect;
  // The item-description table moved to the item's record (empty: the
  // first record); returns the description to show.
  std::function<std::string(const std::string& itemName)> DescribeItem;
};
TesterHooks& TesterWindowHooks();
