/*
 * Builds one fixed table of window entries, each tied to a global window pointer, and drives the
 * program's whole life through it. ProjectEntry installs the window directory, creates every
 * window hidden in table order, installs the message sink, parameter links and connection engine,
 * and runs a local event loop until the main window closes. Afterwards, whether the loop ended
 * normally or by an exception, it removes the installed parts, stops the main timer thread and
 * destroys the windows in reverse order. It then clears the profile, access and configuration
 * globals, so a later run in the same process starts from nothing.
 */
#include "app/project_entry.h"

#include <QApplication>
#include <QEventLoop>
#include <exception>

#include "bench/kv_bench_form.h"
#include "bench/kv_bench_points_form.h"
#include "bench/kv_bench_running_form.h"
#include "bench/kv_bench_setup_form.h"
#include "bench/test_btb_form.h"
#include "canopen/canopen_custom.h"
#include "canopen/canopen_panel.h"
#include "canopen/change_wheel.h"
#include "canopen/crc2e2_form.h"
#include "canopen/load_xml_form.h"
#include "canopen/pdo_map_form.h"
#include "core/access/access_rules.h"
#include "core/engine/main_globals.h"
#include "core/windows/change_form.h"
#include "core/windows/client_connection_form.h"
#include "core/windows/com_form.h"
#include "core/windows/edit_form.h"
#include "core/windows/form7.h"
#include "core/windows/lang_form.h"
#include "core/windows/latency_form.h"
#include "core/windows/main_form.h"
#include "core/windows/pass_form.h"
#include "core/windows/prompt.h"
#include "core/windows/reconnect_form.h"
#include "core/windows/set_node_form.h"
#include "diagnostics/bus_tools/free_msg_form.h"
#include "diagnostics/bus_tools/monitor_canbus.h"
#include "diagnostics/bus_tools/reply_trace_form.h"
#include "diagnostics/bus_tools/viewtrb_form.h"
#include "diagnostics/firmware/check_updates_form.h"
#include "diagnostics/firmware/sw_download_form.h"
#include "diagnostics/pc_link/mirror_form.h"
#include "diagnostics/pc_link/remote_link_form.h"
#include "diagnostics/service/alarm_form.h"
#include "diagnostics/service/cell_forms.h"
#include "diagnostics/service/eeprom_range_form.h"
#include "diagnostics/service/motor_data_forms.h"
#include "diagnostics/service/rmenu_form.h"
#include "diagnostics/service/vacc_form.h"
#include "diagnostics/tester/graph_form.h"
#include "diagnostics/tester/tester_advanced.h"
#include "diagnostics/tester/tester_form.h"
#include "foundation/client_profiles.h"
#include "foundation/config_file.h"
#include "parameters/customer_defaults_window.h"
#include "parameters/default_table_window.h"
#include "parameters/description_cache_form.h"
#include "parameters/file_window.h"
#include "parameters/param_form.h"
#include "parameters/save_extended_window.h"
#include "parameters/value_dialogs.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/ui_handoff.h"
#include "tuning/flux_map_form.h"
#include "tuning/motor_acq_form.h"
#include "tuning/sensor_acq_form.h"
#include "tuning/torque_map_form.h"
#include "wiring/install_engine.h"
#include "wiring/parameter_window_links.h"
#include "wiring/window_directory_install.h"

namespace app {
namespace {

// Binds the three entry functions to one global pointer, held by reference. Create allocates the
// window, hides it and stores it in that pointer. Forget nulls the pointer without deleting
// anything, because DestroyWindows deletes the window through its own copy. Current reads whatever
// the pointer holds at the time of the call.
template <typename T>
WindowEntry Entry(const char* className, const char* pointerName, T*& pointer) {
  return {className, pointerName,
          [&pointer]() -> QWidget* {
            pointer = new T();
            // Every window starts hidden; the only one the entry shows is the main window, after
            // all are created and wired.
            pointer->hide();
            return pointer;
          },
          [&pointer] { pointer = nullptr; },
          [&pointer]() -> QWidget* { return pointer; }};
}

// Turns the class and pointer identifiers into the two name strings, so the entry's names always
// match the code that uses them.
#define CORVAN_WINDOW(Class, Pointer) Entry<Class>(#Class, #Pointer, Pointer)

}  // namespace

// The order is load-bearing: the client-connection window (7) reads the
// configuration and the language texts into the main (1) and parameter (3)
// windows while it is created, and the password window (45) sets the
// visibility of controls of windows created before it.
const std::vector<WindowEntry>& WindowOrder() {
  // Built once, on the first call. Later calls return the same entries, so an index into `windows`
  // is also an index into this table.
  static const std::vector<WindowEntry> order = {
      CORVAN_WINDOW(TMainForm, MainForm),
      CORVAN_WINDOW(TFLatencyTask, FLatencyTask),
      CORVAN_WINDOW(TParamForm, ParamForm),
      CORVAN_WINDOW(TTestForm, TestForm),
      CORVAN_WINDOW(TFCanOpen, FCanOpen),
      CORVAN_WINDOW(TFCanOpenCustom, FCanOpenCustom),
      CORVAN_WINDOW(TFClientConnection, FClientConnection),
      CORVAN_WINDOW(TComForm, ComForm),
      CORVAN_WINDOW(TEepForm, EepForm),
      CORVAN_WINDOW(TAlarmForm, AlarmForm),
      CORVAN_WINDOW(TPVaccForm, PVaccForm),
      CORVAN_WINDOW(TRamForm, RamForm),
      CORVAN_WINDOW(TE2pForm, E2pForm),
      CORVAN_WINDOW(TEditForm, EditForm),
      CORVAN_WINDOW(TChangeForm, ChangeForm),
      CORVAN_WINDOW(TMDataForm, MDataForm),
      CORVAN_WINDOW(TTestAdvanced, TestAdvanced),
      CORVAN_WINDOW(TSetHmForm, SetHmForm),
      CORVAN_WINDOW(TLangForm, LangForm),
      CORVAN_WINDOW(TSetNodeForm, SetNodeForm),
      CORVAN_WINDOW(TGraphForm, GraphForm),
      CORVAN_WINDOW(TChangeValueForm, ChangeValueForm),
      CORVAN_WINDOW(TFViewtrbForm, FViewtrbForm),
      CORVAN_WINDOW(TAcqform, Acqform),
      CORVAN_WINDOW(TAcqBattform, AcqBattform),
      CORVAN_WINDOW(TMonitorCanbus, MonitorCanbus),
      CORVAN_WINDOW(TFOpenCsV, FOpenCsV),
      CORVAN_WINDOW(TFSaveExtended, FSaveExtended),
      CORVAN_WINDOW(TFormChangeNumValue, FormChangeNumValue),
      CORVAN_WINDOW(TForm7, Form7),
      CORVAN_WINDOW(TFrmDefault, FrmDefault),
      CORVAN_WINDOW(TFormReConnect, FormReConnect),
      CORVAN_WINDOW(TFrmPDOMap, FrmPDOMap),
      CORVAN_WINDOW(TFMotorAcq, FMotorAcq),
      CORVAN_WINDOW(TFSensAcq, FSensAcq),
      CORVAN_WINDOW(TPTabForm, PTabForm),
      CORVAN_WINDOW(TFrmRMenu, FrmRMenu),
      CORVAN_WINDOW(TFcache, Fcache),
      CORVAN_WINDOW(TFFluxMap, FFluxMap),
      CORVAN_WINDOW(TFSWDownload, FSWDownload),
      CORVAN_WINDOW(TInsertValue, InsertValue),
      CORVAN_WINDOW(TCustDef, CustDef),
      CORVAN_WINDOW(TEEpSaveR, EEpSaveR),
      CORVAN_WINDOW(TFChangeWheel, FChangeWheel),
      CORVAN_WINDOW(TPassForm, PassForm),
      CORVAN_WINDOW(TFLoadXml, FLoadXml),
      CORVAN_WINDOW(TFReplyTrace, FReplyTrace),
      CORVAN_WINDOW(TFCanOpenFreeMsg, FCanOpenFreeMsg),
      CORVAN_WINDOW(TFprompt, Fprompt),
      CORVAN_WINDOW(TFcrc2E2, Fcrc2E2),
      CORVAN_WINDOW(TFTorqueMap, FTorqueMap),
      CORVAN_WINDOW(TFCheckUpdates, FCheckUpdates),
      CORVAN_WINDOW(TFTestBTB, FTestBTB),
      CORVAN_WINDOW(TFRemoteConnection, FRemoteConnection),
      CORVAN_WINDOW(TFMirror, FMirror),
      CORVAN_WINDOW(TFKvBench, FKvBench),
      CORVAN_WINDOW(TFKvBenchViewPoint, FKvBenchViewPoint),
      CORVAN_WINDOW(TFKvBenchASySetup, FKvBenchASySetup),
      CORVAN_WINDOW(TFKvBenchRunning, FKvBenchRunning),
  };
  return order;
}

void CreateWindows(std::vector<QWidget*>& windows) {
  // With the room reserved, push_back cannot reallocate. A window that create has already returned
  // is therefore always recorded in `windows` and torn down later.
  windows.reserve(WindowOrder().size());
  for (const WindowEntry& entry : WindowOrder()) windows.push_back(entry.create());
}

void DestroyWindows(std::vector<QWidget*>& windows) {
  const auto& order = WindowOrder();
  // Counts down from size - 1 to 0, and does nothing when no window was made. If creation stopped
  // partway, only the first windows.size() entries are visited, and they line up with the windows
  // actually made.
  for (std::size_t i = windows.size(); i-- > 0;) {
    delete windows[i];
    // Nulls the global right after the delete, so nothing reads a dangling pointer to this window.
    order[i].forget();
  }
  windows.clear();
}

int ProjectEntry() {
  std::vector<QWidget*> windows;
  try {
    QApplication::setApplicationName("corvan.exe");
    // Before the windows: those created later set controls of those created
    // earlier (the access rules, the kept window places) through it.
    InstallWindowDirectory();
    // If a constructor throws here, the windows made before it stay in `windows` and are destroyed
    // after the catch.
    CreateWindows(windows);
    // These three need every window to exist, so they come after CreateWindows. The teardown below
    // removes them before the windows go.
    InstallMessageWindowSink();
    InstallParameterWindowLinks();
    InstallConnectionEngine();

    QEventLoop loop;
    // The loop is local, and only the main window's close ends it. Any other window can open and
    // close freely without stopping the program.
    MainForm->SetOnClosed([&loop] { loop.quit(); });
    MainForm->show();
    loop.exec();
  } catch (...) {
    // Every exception that reaches the entry, std::exception or not, is
    // shown in the exception box before the windows are torn down.
    ui::ReportException(std::current_exception(), ui::ReportTo::ExceptionBox);
  }
  // This teardown runs after a normal close and after a caught exception alike. The sink is
  // detached first, so no message is routed into a window that is about to be deleted.
  ui::SetMessageWindowSink(nullptr);
  UninstallConnectionEngine();
  UninstallParameterWindowLinks();
  UninstallWindowDirectory();
  // Normally gone with the main window's shutdown; not when an exception
  // ended the loop early.
  StopMainTimerThread();
  // Runs last among the teardown steps, after every installed part that refers to the windows has
  // been removed.
  DestroyWindows(windows);
  // A later run in this process starts as a fresh one: it reads the profile
  // file again (an empty maker code would match the empty start-up password)
  // and finds nothing of this run's access or configuration.
  ForgetProfileData();
  Access.Reset();
  Config = ProgramConfig{};
  return 0;
}

}  // namespace app
