/*
 * Registers each window the main window opens in the window directory under the name of its global
 * pointer. Each entry is a function that reads the pointer when called, so a window created,
 * destroyed or re-created later is found without registering again. Uninstall takes the
 * registrations out through windows::ClearRegistered.
 */
#include "wiring/window_directory_install.h"

#include "bench/kv_bench_form.h"
#include "canopen/canopen_panel.h"
#include "canopen/pdo_map_form.h"
#include "core/windows/window_directory.h"
#include "diagnostics/bus_tools/monitor_canbus.h"
#include "diagnostics/bus_tools/reply_trace_form.h"
#include "diagnostics/bus_tools/viewtrb_form.h"
#include "diagnostics/firmware/check_updates_form.h"
#include "diagnostics/firmware/sw_download_form.h"
#include "diagnostics/pc_link/remote_link_form.h"
#include "diagnostics/service/alarm_form.h"
#include "diagnostics/service/cell_forms.h"
#include "diagnostics/service/motor_data_forms.h"
#include "diagnostics/service/rmenu_form.h"
#include "diagnostics/service/vacc_form.h"
#include "diagnostics/tester/tester_form.h"
#include "parameters/customer_defaults_window.h"
#include "parameters/default_table_window.h"
#include "parameters/file_window.h"
#include "parameters/param_form.h"
#include "tuning/motor_acq_form.h"
#include "tuning/sensor_acq_form.h"
#include "tuning/torque_map_form.h"

// Each window under the name of its global pointer, read at each use.
#define CORVAN_OPENED_WINDOW(Pointer) windows::Register(#Pointer, []() -> QWidget* { return Pointer; })

// Stringizing makes the registered name exactly the pointer's name, as "ParamForm" for ParamForm,
// so renaming a global changes the name lookups must use.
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
