/*
 * Fills MainWindowLink so the parameter windows reach the main window, Form7's error and status
 * boxes, the text dialog and the profile name. It also points the main window's open, save and
 * print commands at the parameter folder's handlers. Windows are read through global pointers at
 * each call, and uninstall clears the same entries.
 */
#include "wiring/parameter_window_links.h"

#include <QAction>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <string>

#include "core/windows/edit_form.h"
#include "core/windows/form7.h"
#include "core/windows/main_commands.h"
#include "core/windows/main_form.h"
#include "core/windows/profile_seams.h"
#include "parameters/customer_defaults_window.h"
#include "parameters/main_window_link.h"
#include "parameters/param_file_commands.h"
#include "parameters/print_command.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/led_indicator.h"

void InstallParameterWindowLinks() {
  MainWindowLink& link = MainWindowLinks();
  link.MainWindow = []() -> QWidget* { return MainForm; };
  link.Start = [] {
    if (MainForm) MainForm->Start1Click();
  };
  // Puts the main window in the not-connected state: both timers off, PDO mapping disabled, the
  // LED purple and both start controls enabled so the user can connect again.
  link.ShowFrozen = [](const std::string& notConnected) {
    if (!MainForm) return;
    MainForm->OutTimer->SetEnabled(false);
    MainForm->TxTimer->SetEnabled(false);
    MainForm->ConLabel->setText(ui::ToQString(notConnected));
    MainForm->cmdPdoMapping->setEnabled(false);
    MainForm->Ledconnect->setColor(QColor(0x80, 0x00, 0x80));
    MainForm->Start1->setEnabled(true);
    MainForm->StartButton->setEnabled(true);
  };
  link.ShowErrorFor = [](QWidget* owner, const char* text, const char* caption) {
    if (Form7) Form7->ShowErrorFor(owner, text, caption);
  };
  link.ShowStatus = [](const char* text, const char* caption, std::uint8_t withoutOk) {
    if (Form7) Form7->ShowStatus(text, caption, withoutOk);
  };
  link.HideStatus = [] {
    if (Form7) Form7->HideStatus();
  };
  // The result of RunModal is not checked: the box's text is returned however the dialog closed,
  // and empty text when there is no dialog.
  link.AskText = [] {
    if (!EditForm) return std::string();
    commands::RunModal(EditForm);
    return ui::FromQString(EditForm->EdEdit->text());
  };
  link.ProfileName = [] { return seams::ProfileName(); };

  commands::Hooks& hooks = commands::CommandHooks();
  hooks.OpenParameterFile = &DiPcClick;
  hooks.SaveParameterFile = &PcDiClick;
  hooks.PrintParameters = &PcPrintClick;
  // False while there is no customer defaults window.
  hooks.CustomerDefaultsAllowed = [] { return CustDef != nullptr && CustDef->IsAllowed(); };
}

void UninstallParameterWindowLinks() {
  MainWindowLinks() = MainWindowLink{};
  commands::Hooks& hooks = commands::CommandHooks();
  hooks.OpenParameterFile = nullptr;
  hooks.SaveParameterFile = nullptr;
  hooks.PrintParameters = nullptr;
  hooks.CustomerDefaultsAllowed = nullptr;
}
