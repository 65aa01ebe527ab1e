/*
 * Connects one TParamForm to the program's hook tables. InstallParamFormHooks stores lambdas that
 * capture the form in the engine view, the parameter view, the CAN front-end seams, the
 * parameter-file hooks and the record seams. It also gives the window's own seams main-window
 * defaults, but only where none is set yet. UninstallParamFormHooks clears every entry the install
 * set and resets the window seams, but only for the form installed last. Installing a second form
 * replaces the first form's lambdas, and uninstalling the first form afterwards then does nothing.
 */
#include "parameters/param_form_hooks.h"

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include "core/can/front_end_seams.h"
#include "core/engine/connection_engine.h"
#include "core/engine/engine_records.h"
#include "core/engine/parameter_view.h"
#include "core/remote/remote_frames.h"
#include "core/engine/main_globals.h"
#include "foundation/file_params.h"
#include "foundation/language_texts.h"
#include "parameters/main_window_link.h"
#include "parameters/param_file_commands.h"
#include "parameters/param_form.h"
#include "parameters/param_form_support.h"
#include "parameters/value_dialogs.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/led_indicator.h"

namespace {

// The form whose lambdas are in the tables now. It lets UninstallParamFormHooks ignore a form that
// has since been replaced.
TParamForm* g_installed = nullptr;

// Default FreezeConnection: stops MainTimerThread when it exists and clears RemoteFramePending.
// When the ShowFrozen link is set, it passes that link the not-connected text.
void MainWindowFrozen() {
  if (MainTimerThread) MainTimerThread->SetRunning(0);
  RemoteFramePending.store(0);
  if (const auto& frozen = MainWindowLinks().ShowFrozen) frozen(ShownLanguageText(TxtNotConnected));
}

}  // namespace

// Function-local static: one seam set for the whole program, built on first use.
ParamFormSeamSet& ParamFormSeams() {
  static ParamFormSeamSet seams;
  return seams;
}

void InstallParamFormHooks(TParamForm* f) {
  g_installed = f;
  ParamFormSeamSet& own = ParamFormSeams();
  // Seams that are already set, such as by a window test, are kept; only empty ones get the
  // main-window defaults.
  if (!own.Start1Click)
    own.Start1Click = [] {
      if (const auto& start = MainWindowLinks().Start) start();
    };
  if (!own.FreezeConnection) own.FreezeConnection = &MainWindowFrozen;

  EngineView& e = EngineViewHooks();
  // Each lambda holds the raw form pointer, so these entries must be cleared by
  // UninstallParamFormHooks before the form goes away.
  e.OkPulsanti = [f](bool all) { f->OkPulsanti(all); };
  e.RestoreEditedParameter = [f] { f->RipristinaParam(); };
  e.HideParamBar = [f] { f->ParamBar->hide(); };
  e.ClearCommLabel = [f] { f->CommLabel->clear(); };
  // Does not touch the form; it reads the global FileLoaded flag.
  e.ParameterFileLoaded = [] { return FileLoaded != 0; };
  e.ParameterWindowFrozen = [f] { return f->Frozen(); };
  e.EndFreeze = [f] { f->EndFreeze(); };

  ParameterView& v = ParameterViewHooks();
  v.ScriviParametri_corvan = [f](bool defer) { f->ScriviParametri_corvan(defer); };
  v.ScriviParametri = [f](bool defer) { f->ScriviParametri(defer); };
  v.RefreshParamRow = [f](std::int32_t index) { f->RefreshParamRow(index); };
  v.OkGriglia = [f] { f->OkGriglia(); };
  v.KoGriglia = [f] { f->KoGriglia(); };
  v.CancellaGriglia = [f] { f->CancellaGriglia(); };
  v.CancRigheVuote = [f] { f->CancRigheVuote(); };
  v.SetGridValue = [f](int tab, int row, const std::string& text) { f->SetGridValue(tab, row, text); };
  v.KoPulsanti = [f] { f->KoPulsanti(); };
  v.EnableSaveExtended = [f] { f->Save_extended->setEnabled(true); };
  v.DisableSaveExtended = [f] { f->Save_extended->setEnabled(false); };
  v.EnableSaveAllExt = [f] { f->SaveALLEXT->setEnabled(true); };
  v.ParamBar = [f](int position, int max) {
    f->ParamBar->setMaximum(max);
    f->ParamBar->setValue(position);
  };
  v.ShowParamBar = [f](bool visible) { f->ParamBar->setVisible(visible); };
  v.CommLabel = [f](const std::string& text) { f->CommLabel->setText(ui::ToQString(text)); };
  v.ShowCommLabel = [f](bool visible) { f->CommLabel->setVisible(visible); };
  v.StopTimer = [f] { f->StopTimer(); };
  v.LabelChk = [f](const std::string& text) { f->LabelChk->setText(ui::ToQString(text)); };
  v.ShowPanelChk = [f] { f->PanelChk->show(); };
  // Goes through the global AcqBattform and checks it for null on each call, so the hook works
  // whether or not that window exists.
  v.BatteryAcqValue = [](const std::string& text) {
    if (AcqBattform) AcqBattform->Panel1->setText(ui::ToQString(text));
  };
  v.RefreshTable = [] {
    if (PTabForm && PTabForm->isVisible()) PTabForm->RefreshTable();
  };
  v.WriteAnswered = [] {
    if (FormChangeNumValue) FormChangeNumValue->WriteAnswered();
    if (AcqBattform) AcqBattform->WriteAnswered();
  };

  // Disconnection steps: resetting the freeze button also hides PanelChk, and hiding the progress
  // hides both ParamBar and CommLabel.
  CanFrontEnd::Seams& s = CanFrontEnd::FrontEndSeams();
  s.ResetFreezeButton = [f] {
    f->EndFreeze();
    f->PanelChk->hide();
  };
  s.HideParameterProgress = [f] {
    f->ParamBar->hide();
    f->CommLabel->hide();
  };

  ParamFileHooks().EnableGridControls = [f](bool enable) { f->EnableGridControls(enable); };

  // The list generation is advanced before the grids and their empty rows are cleared.
  RecordSeams().ParameterGridsCleared = [f] {
    NextParameterListGeneration();
    f->CancellaGriglia();
    f->CancRigheVuote();
  };
}

void UninstallParamFormHooks(TParamForm* f) {
  // Any form other than the installed one returns at once, so destroying an older form leaves a
  // newer form's hooks in place.
  if (g_installed != f) return;
  g_installed = nullptr;
  EngineView& e = EngineViewHooks();
  e.OkPulsanti = nullptr;
  e.RestoreEditedParameter = nullptr;
  e.HideParamBar = nullptr;
  e.ClearCommLabel = nullptr;
  e.ParameterFileLoaded = nullptr;
  e.ParameterWindowFrozen = nullptr;
  e.EndFreeze = nullptr;
  ParameterView& v = ParameterViewHooks();
  // An initializer list of pointers needs one element type, so only hooks of a single
  // std::function type can share this loop.
  for (auto* hook : {&v.OkGriglia, &v.KoGriglia, &v.CancellaGriglia, &v.CancRigheVuote, &v.KoPulsanti,
                     &v.EnableSaveExtended, &v.StopTimer, &v.ShowPanelChk, &v.RefreshTable, &v.WriteAnswered})
    *hook = nullptr;
  v.ScriviParametri_corvan = nullptr;
  v.ScriviParametri = nullptr;
  v.RefreshParamRow = nullptr;
  v.DisableSaveExtended = nullptr;
  v.EnableSaveAllExt = nullptr;
  v.SetGridValue = nullptr;
  v.ParamBar = nullptr;
  v.ShowParamBar = nullptr;
  v.CommLabel = nullptr;
  v.ShowCommLabel = nullptr;
  v.LabelChk = nullptr;
  v.BatteryAcqValue = nullptr;
  CanFrontEnd::Seams& s = CanFrontEnd::FrontEndSeams();
  s.ResetFreezeButton = nullptr;
  s.HideParameterProgress = nullptr;
  RecordSeams().ParameterGridsCleared = nullptr;
  ParamFileHooks().EnableGridControls = nullptr;
  // Resets both window seams to empty, including any set before the install, so a later
  // InstallParamFormHooks fills the defaults in again.
  ParamFormSeams() = ParamFormSeamSet{};
}
