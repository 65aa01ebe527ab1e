#include "wiring/window_directory_install.h"

#include "bench/window_shells.h"
#include "canopen/window_shells.h"
#include "core/windows/window_directory.h"
#include "diagnostics/window_shells.h"
#include "parameters/window_shells.h"
#include "tuning/window_shells.h"

// Each window under the name of its global pointer, read at each use.
#define CORVAN_OPENED_WINDOW(Pointer) windows::Register(#Pointer, []() -> QWidget* { return Pointer; })

void InstallWindowDirectory() {
  CORVAN_OPENED_WINDOW(ParamForm);
  CORVAN_OPENED_WINDOW(CustDef);
  CORVAN_OPENED_WINDOW(FrmDefault);
  CORVAN_OPENED_WINDOW(FOpenCsV);
  CORVAN_OPENED_WINDOW(TestForm);
  CORVAN_OPENED_WINDOW(AlarmForm);
  CORVAN_OPENED_WINDOW(PVaccForm);
  CORVAN_OPENED_WINDOW(RamForm);
  CORVAN_OPENED_WINDOW(E2pForm);
  CORVAN_OPENED_WINDOW(MDataForm);
  CORVAN_OPENED_WINDOW(SetHmForm);
  CORVAN_OPENED_WINDOW(MonitorCanbus);
  CORVAN_OPENED_WINDOW(FrmRMenu);
  CORVAN_OPENED_WINDOW(FSWDownload);
  CORVAN_OPENED_WINDOW(FViewtrbForm);
  CORVAN_OPENED_WINDOW(FReplyTrace);
  CORVAN_OPENED_WINDOW(FCheckUpdates);
  CORVAN_OPENED_WINDOW(FRemoteConnection);
  CORVAN_OPENED_WINDOW(FCanOpen);
  CORVAN_OPENED_WINDOW(FrmPDOMap);
  CORVAN_OPENED_WINDOW(FMotorAcq);
  CORVAN_OPENED_WINDOW(FSensAcq);
  CORVAN_OPENED_WINDOW(FTorqueMap);
  CORVAN_OPENED_WINDOW(FKvBench);
}

void UninstallWindowDirectory() { windows::ClearRegistered(); }
