/*
 * Routes the main window's firmware and update commands, the download's value prompt and the
 * update's program close to the windows that carry them out. Each lambda checks at call time that
 * its window exists. Uninstall nulls every hook set here.
 */
#include "wiring/install_download_update.h"

#include <QCoreApplication>
#include <QLabel>
#include <QString>
#include <optional>
#include <string>

#include "core/windows/main_commands.h"
#include "core/windows/main_form.h"
#include "diagnostics/firmware/check_updates_form.h"
#include "diagnostics/firmware/sw_download_form.h"
#include "parameters/value_dialogs.h"
#include "platform/ui/modal_window.h"

void InstallDownloadAndUpdate() {
  commands::Hooks& hooks = commands::CommandHooks();
  // Returns false when there is no download window; otherwise it returns the result of the open
  // dialog.
  hooks.FirmwareOpenDialog = [] { return FSWDownload && FSWDownload->OpenDialog.Execute(); };
  hooks.FirmwareBegin = [] {
    if (FSWDownload) FSWDownload->Begin();
  };
  hooks.CheckUpdate = [] {
    if (FCheckUpdates) FCheckUpdates->CheckUpdate();
  };
  // Sets the dialog's label, a maximum of `maximum`, zero decimals and the start value, runs it
  // modally and returns the edit's value. The result of ExecModal is not consulted. Without the
  // dialog, the caller gets nullopt.
  DownloadHooks().InsertValue = [](const std::string& label, int maximum, int value) -> std::optional<int> {
    if (!InsertValue) return std::nullopt;
    InsertValue->Label->setText(QString::fromStdString(label));
    InsertValue->Edit->Max = maximum;
    InsertValue->Edit->Decimals = 0;
    InsertValue->Edit->SetValue(value);
    ui::ExecModal(InsertValue);
    return static_cast<int>(InsertValue->Edit->Value());
  };
  // The main window's close runs its FormClose and ends the program's loop.
  UpdateHooks().CloseProgram = [] {
    // Without the main window, the event loop is ended directly with exit code 0.
    if (MainForm)
      MainForm->close();
    else
      QCoreApplication::exit(0);
  };
}

void UninstallDownloadAndUpdate() {
  commands::Hooks& hooks = commands::CommandHooks();
  hooks.FirmwareOpenDialog = nullptr;
  hooks.FirmwareBegin = nullptr;
  hooks.CheckUpdate = nullptr;
  DownloadHooks().InsertValue = nullptr;
  UpdateHooks().CloseProgram = nullptr;
}
