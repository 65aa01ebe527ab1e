#pragma once
// How the parameter window plugs into the rest of the program: the engine's
// view hooks (EngineView, ParameterView), the CAN front end's steps of a
// disconnection, the record lists' clearing, and what the window itself asks
// of the main window (seams, so that window tests need no main window).
// User-interface thread only.

#include <functional>

class TParamForm;

struct ParamFormSeamSet {
  // Unfreeze: the main window's Start (Start1Click).
  std::function<void()> Start1Click;
  // Freeze: MainTimerThread stopped, the main window's reply and transmit
  // timers off, its connection label "not connected", PDO mapping button
  // disabled, LED purple, Start enabled; the remote protocol's transmit state
  // reset.
  std::function<void()> FreezeConnection;
};
ParamFormSeamSet& ParamFormSeams();

// Installs the window's hooks (its constructor does) and takes them out again
// (its destructor); hooks of another window are left alone.
void InstallParamFormHooks(TParamForm* form);
void UninstallParamFormHooks(TParamForm* form);
