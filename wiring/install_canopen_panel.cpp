/*
 * Fills the CANopen panel's hook table with the latency setting as an int, a connection start
 * through the main window's Start1 handler, and showing of the free-message and back-to-back
 * windows. Uninstall resets the table.
 */
#include "wiring/install_canopen_panel.h"

#include "bench/test_btb_form.h"
#include "canopen/canopen_panel.h"
#include "core/windows/latency.h"
#include "core/windows/main_form.h"
#include "diagnostics/bus_tools/free_msg_form.h"

namespace {

void ShowWindow(QWidget* window) {
  // A null window is skipped.
  if (!window) return;
  window->show();
  window->raise();
}

}  // namespace

void InstallCanOpenPanel() {
  CanOpenPanelHooks& h = CanOpenPanelWindowHooks();
  h.LatencySetting = [] { return static_cast<int>(LatencySetting); };
  h.StartConnection = [] {
    if (MainForm) MainForm->Start1Click();
  };
  h.ShowFreeMessages = [] { ShowWindow(FCanOpenFreeMsg); };
  h.ShowBackToBack = [] { ShowWindow(FTestBTB); };
}

void UninstallCanOpenPanel() { CanOpenPanelWindowHooks() = CanOpenPanelHooks{}; }
