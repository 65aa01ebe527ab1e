/*
 * Gives the service windows their hooks into the main window's name label, the print command and
 * the alarm item-description table. It hands the parameter file and the print rows from the alarm
 * window's logbook, and sets the EEPROM clear and the PDO map's error box. It also installs the
 * download and update wiring, and uninstall clears each of these hooks again. ItemDescription is
 * shared with the tester wiring.
 */
#include "wiring/install_service_windows.h"

#include <QLabel>
#include <cctype>
#include <map>
#include <string>

#include "canopen/pdo_map_form.h"
#include "core/engine/main_globals.h"
#include "core/engine/window_requests.h"
#include "core/windows/form7.h"
#include "core/windows/main_form.h"
#include "diagnostics/language_appliers.h"
#include "diagnostics/service/alarm_form.h"
#include "diagnostics/service/cell_forms.h"
#include "diagnostics/service/service_hooks.h"
#include "foundation/alarm_table.h"
#include "foundation/dbase_table.h"
#include "parameters/language_appliers.h"
#include "parameters/param_file_commands.h"
#include "parameters/param_form.h"
#include "parameters/print_command.h"
#include "platform/ui/cp1252.h"
#include "wiring/install_download_update.h"

namespace {

// Compares byte by byte ignoring case, so "Ab" matches "aB" but "ab" never matches "abc"; the cast
// to unsigned char keeps bytes above 127 from reaching std::tolower as negative values.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

void ApplyServiceTexts(QWidget* window) {
  // Built once on first call; windows are matched by objectName, so a window named otherwise gets
  // no texts.
  static const std::map<QString, void (*)(QWidget*)> appliers = {
      {QStringLiteral("AlarmForm"), &SetTextsAlarmForm}, {QStringLiteral("PVaccForm"), &SetTextsPVaccForm},
      {QStringLiteral("RamForm"), &SetTextsRamForm},     {QStringLiteral("E2pForm"), &SetTextsE2pForm},
      {QStringLiteral("MDataForm"), &SetTextsMDataForm}, {QStringLiteral("SetHmForm"), &SetTextsSetHmForm}};
  if (!window) return;
  const auto found = appliers.find(window->objectName());
  if (found != appliers.end()) found->second(window);
}

}  // namespace

// Scans from the first record and leaves the table's cursor on the match. With no match, Eof
// rewinds to the first record and its description is returned. An empty table stays at Eof and
// gives empty text. Carriage returns are dropped, so CRLF memo text comes back with bare line
// feeds, and any dbase::Error gives empty text.
std::string ItemDescription(const std::string& itemName) {
  if (!AlarmTableOpen) return {};
  try {
    dbase::Table& table = AlarmTable();
    table.First();
    while (!table.Eof() && !SameText(table.Value("ITEM_NAME"), itemName)) table.Next();
    if (table.Eof()) table.First();
    if (table.Eof()) return {};
    std::string text;
    for (char c : table.Memo("ITEM_DESC"))
      if (c != '\r') text += c;
    return text;
  } catch (const dbase::Error&) {
    return {};
  }
}

void InstallServiceWindows() {
  ServiceSources& s = ServiceHooks();
  s.ApplyTexts = &ApplyServiceTexts;
  s.ControllerName = [] { return MainForm ? ui::FromQString(MainForm->NameLabel->text()) : std::string(); };
  s.Print = [](QObject* sender) { PcPrintClick(sender); };
  s.AlarmItemDescription = &ItemDescription;
  // Gives nullopt rather than an empty list while the alarm log is invalid or the alarm window is
  // absent; otherwise AlarmLogCount rows.
  ParamFileHooks().Logbook = []() -> std::optional<std::vector<std::array<std::string, 4>>> {
    if (!AlarmLogValid || !AlarmForm) return std::nullopt;
    return AlarmForm->EntryRows(AlarmLogCount);
  };
  // The print asks for kLogbookRows - 1 rows and gets an empty list, not nullopt, without the
  // alarm window.
  PrintHooks().LogbookRows = [] {
    return AlarmForm ? AlarmForm->EntryRows(kLogbookRows - 1) : std::vector<std::array<std::string, 4>>{};
  };
  TParamForm::ClearEepromHook() = [] {
    if (E2pForm) E2pForm->ClearEEprom();
  };
  InstallDownloadAndUpdate();
  // The window runs modally: its messages stay above it and close with it.
  PdoMapWindowHooks().ShowError = [](const std::string& text, const std::string& caption) {
    if (Form7) Form7->ShowErrorFor(FrmPDOMap, text, caption);
  };
}

void UninstallServiceWindows() {
  ServiceHooks() = ServiceSources{};
  ParamFileHooks().Logbook = nullptr;
  PrintHooks().LogbookRows = nullptr;
  TParamForm::ClearEepromHook() = nullptr;
  UninstallDownloadAndUpdate();
  PdoMapWindowHooks() = PdoMapHooks{};
}
