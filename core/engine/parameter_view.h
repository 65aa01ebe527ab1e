#pragma once
// What the parameter operations of the connection engine show on the
// parameter window, its value dialogs, the main window and the parameter-file
// window. The engine is Qt-free; these hooks are where the windows plug in.
//
// Threads: installed by the windows and called by the engine, both on the
// user-interface thread only (the engine's tick runs there). A hook left
// empty does nothing (and reads as false / 0).
//
// Already elsewhere, not repeated here: EngineView (connection_engine.h) has
// OkPulsanti, RestoreEditedParameter (RipristinaParam), HideParamBar,
// ClearCommLabel, ParameterFileLoaded, ParameterWindowFrozen, EndFreeze,
// WarningBox and MessageWindow; CanFrontEnd::Seams (core/can/front_end_seams.h)
// has ResetFreezeButton and HideParameterProgress.
//
// The parameter bars: the engine keeps the positions itself (the reply
// processor's count is their maximum) and hands each change to the window.

#include <cstdint>
#include <functional>
#include <string>

struct ParameterView {
  // Parameter window: grids. The engine builds them (ScriviParametri_corvan)
  // and enables them at the alarm poll when a list is loaded (OkGriglia); the
  // others are here for the Qt-free parts that reach the window this way too
  // (freeing the list itself goes through RecordWindowSeams).
  std::function<void(bool defer)> ScriviParametri_corvan;  // build all 15 grids from ParameterList
  // Remote protocol: the first six grids built (ScriviParametri), and a
  // record's value shown in its row after a write (RefreshParamRow).
  std::function<void(bool defer)> ScriviParametri;
  std::function<void(std::int32_t record)> RefreshParamRow;
  std::function<void()> OkGriglia;                         // grids of the present menus enabled
  std::function<void()> KoGriglia;                         // all grids disabled
  std::function<void()> CancellaGriglia;
  std::function<void()> CancRigheVuote;
  // Column 1 of `row` in the grid of menu `tab` shows `text` (a written value).
  std::function<void(int tab, int row, const std::string& text)> SetGridValue;
  // Parameter window: commands and status.
  std::function<void()> KoPulsanti;
  std::function<void()> EnableSaveExtended;  // the File menu's Save PAR EXT item
  std::function<void()> DisableSaveExtended;
  std::function<void()> EnableSaveAllExt;  // the File menu's Save ALL EXT item
  std::function<void(int position, int max)> ParamBar;  // position and maximum
  std::function<void(bool visible)> ShowParamBar;
  std::function<void(const std::string& text)> CommLabel;
  std::function<void(bool visible)> ShowCommLabel;
  std::function<void()> StopTimer;  // the +/- auto-repeat stopped (not called by the SDO operations)
  // Parameter checksum: LabelChk text (empty = cleared) and PanelChk shown.
  std::function<void(const std::string& text)> LabelChk;
  std::function<void()> ShowPanelChk;
  // Value dialogs.
  std::function<void(const std::string& text)> BatteryAcqValue;  // battery window's Panel1
  std::function<void()> RefreshTable;                           // table window redrawn when visible
  // A write of one parameter (operation 8) is over, accepted or refused: the
  // record holds the value the controller kept (read back after a refusal).
  std::function<void()> WriteAnswered;
  // Main window: serial number (LabelSN text, PanelSN shown).
  std::function<void(const std::string& text)> LabelSN;
  std::function<void()> ShowPanelSN;
  // Password window: the password typed is forgotten (TPassForm::ResetPassWord).
  std::function<void()> ResetPassWord;
  // Modal error box with OK.
  std::function<void(const std::string& text)> ErrorBox;
  // Parameter-file window (rows counted from 1 as the file window shows them).
  std::function<void(int row)> FileMarkCellError;
  std::function<void(int position, int max)> FileParamBar;
  std::function<void(bool visible)> ShowFileProgress;  // its ParamBar and CommLabel
  std::function<void(const std::string& text)> FileCommLabel;
  std::function<int()> FileRelease;  // release of the opened file (0 when unknown)
};

ParameterView& ParameterViewHooks();

// Empty hooks again (tests).
void ResetParameterViewForTesting();
