/*
 * The parameter window's extended commands. The receive handlers check their preconditions, reset
 * the progress controls, disable their save button and OR a request bit into PendingRequests for
 * the engine. The save handlers ask for a target path, copy the shared lists under RecordsLock,
 * build rows through the Qt-free exports and write them, reporting failures in a box.
 */
#include "parameters/extended_commands.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>

#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/remote/alarm_code_table.h"
#include "parameters/extended_exports.h"
#include "parameters/main_window_link.h"
#include "parameters/param_file_commands.h"
#include "parameters/param_form.h"
#include "parameters/save_extended_window.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"

namespace {

void ExtWarning(const std::string& text) { ui::MessageDlg(text, ui::MsgIcon::Warning, ui::Ok); }

void ExtWriteFailed(const std::filesystem::path& path, const std::string& error) {
  ui::MessageDlg("The file " + path.string() + " could not be written: " + error, ui::MsgIcon::Error, ui::Ok);
}

// True only when no SDO session is active; under an SDO session the receive commands are refused
// with a warning.
bool ExtRemoteOnlyCommand() {
  if (!SdoSession.load()) return true;
  ExtWarning("To access this functionality 'force remote protocol' must be checked");
  return false;
}

void ExtShowEmptyProgress(TParamForm* form) {
  if (!form) return;
  form->CommLabel->clear();
  form->ParamBar->setValue(0);
  form->CommLabel->show();
  form->ParamBar->show();
}

std::string ExtControllerNameShown() { return MainLabelText("NameLabel"); }

std::tm ExtExportTime() {
  if (const auto& now = ParamFileHooks().Now) return now();
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

// The caption of each tab: the sheet's title, else the controller's menu name.
std::array<std::string, 15> ExtTabCaptions(TParamForm* form) {
  std::array<std::string, 15> captions;
  for (std::size_t i = 0; i < captions.size(); ++i) {
    if (i < MenuNameCount) captions[i] = MenuNames[i];
    // A sheet's title overrides the menu name, so a caption is empty only when both are missing.
    if (form && i < form->Sheets.size() && form->Sheets[i]) captions[i] = ui::FromQString(form->Sheets[i]->title());
  }
  return captions;
}

}  // namespace

void Receive_extendedClick(TParamForm* form) {
  if (!ExtRemoteOnlyCommand()) return;
  bool listExists = false;
  {
    // Only the emptiness test runs under the lock; it is released before any dialog can open.
    auto lock = RecordsLock();
    listExists = !ParameterList.empty();
  }
  if (!listExists) {
    ExtWarning("To access this functionality you must first download the parameters");
    return;
  }
  ExtShowEmptyProgress(form);
  // Clearing ExtInfoReady keeps Save PAR EXT refused outside an SDO session until something sets
  // it again.
  ExtInfoReady = 0;
  if (form) form->Save_extended->setEnabled(false);
  // Added to what is pending: a request already waiting is not lost.
  PendingRequests.fetch_or(Req::ReceiveParExt);
}

void Receive_allextClick(TParamForm* form) {
  if (!ExtRemoteOnlyCommand()) return;
  ExtShowEmptyProgress(form);
  if (form) form->SaveALLEXT->setEnabled(false);
  PendingRequests.fetch_or(Req::ReceiveAllExt);
}

void Save_extendedClick(TParamForm* form) {
  // Without extended info and outside an SDO session there is nothing to export, so the click does
  // nothing.
  if (!ExtInfoReady && !SdoSession.load()) return;
  if (FSaveExtended) FSaveExtended->show();
  const auto path = AskParameterFileToSave();
  if (!path) return;

  std::optional<std::vector<ParameterRecord>> parameters;
  std::optional<std::vector<ParameterRecord>> tester;
  ExtendedListSource source;
  {
    auto lock = RecordsLock();
    if (!ParameterList.empty()) parameters = ParameterList;
    if (!TesterList.empty()) tester = TesterList;
    source.TesterItemCount = TesterItemCount;
  }
  source.ControllerName = ExtControllerNameShown();
  source.SaveTime = ExtExportTime();
  source.SdoDialect = SdoSession.load() != 0;
  source.Sdo20Protocol = Sdo20Protocol.load() != 0;
  source.Parameters = parameters ? &*parameters : nullptr;
  source.Tester = tester ? &*tester : nullptr;
  source.TabCaptions = ExtTabCaptions(form);
  const ExtendedList list = ExtendedListRows(source);

  if (FSaveExtended) {
    FSaveExtended->ClearGrid();
    for (std::size_t i = list.headerRow; i < list.rows.size(); ++i) {
      const int row = i == list.headerRow ? 0 : FSaveExtended->AdvColumnGrid1->rowCount() - 2;
      FSaveExtended->InsertStringaCsv(list.rows[i], row, 0);
    }
  }
  const ExportWriteResult result = WriteExportRows(*path, list.rows);
  if (!result.ok) ExtWriteFailed(*path, result.error);
  // The warning comes after the write: the list, stopped before the tester items, is saved anyway.
  if (list.testerMissing) ExtWarning("Must run TESTER menu before");
}

void Save_allextClick(TParamForm*) {
  const auto path = AskParameterFileToSave();
  if (!path) return;
  // No precondition here: whatever AlarmCodesRead returns is written, and an empty table still
  // gives the name and header rows.
  const ExportWriteResult result = WriteExportRows(*path, AlarmCodeListRows(ExtControllerNameShown(), AlarmCodesRead()));
  if (!result.ok) ExtWriteFailed(*path, result.error);
}
