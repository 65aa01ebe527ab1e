/*
 * Fills the back-to-back test's hook table with lambdas that reach the CANopen panel, that panel's
 * PDO sender threads and the CAN monitor, and registers a source that the panel's senders query.
 * Each lambda reads the global window pointer when it is called and does nothing if that window is
 * absent. Uninstall resets the hooks, detaches the source and clears both capture flags.
 * BackToBackSource gives a snapshot of the active slots together with a frame builder that checks
 * again at each send.
 */
#include "wiring/install_back_to_back.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "bench/test_btb_form.h"
#include "canopen/btb_pdo_source.h"
#include "canopen/canopen_panel.h"
#include "diagnostics/bus_tools/monitor_canbus.h"
#include "platform/os/timer_thread.h"
#include "platform/ui/cp1252.h"

namespace {

// Copies the bar's current value and maximum, so callers get numbers rather than the widget.
BtbGauge GaugeOf(const QProgressBar* gauge) { return {gauge->value(), gauge->maximum()}; }

// The panel's senders ask the test window, whichever exists at the send.
class TestWindowSource final : public canopen::BtbPdoSource {
 public:
  // FTestBTB is checked at every call, so a test window created after install is seen. With no
  // window, every slot reads inactive and no frame is built.
  bool BtbPdoActive(int slot) const override { return FTestBTB && FTestBTB->BtbPdoActive(slot); }
  bool GetTxPdo(int slot, CanFrame& frame) override { return FTestBTB && FTestBTB->GetTxPdo(slot, frame); }
};
// Has static lifetime, so the address stored in the panel hooks stays valid until uninstall clears
// it.
TestWindowSource g_source;

}  // namespace

void InstallBackToBack() {
  BtbHooks& hooks = BtbWindowHooks();
  hooks.SetPanelNodeTag = [](int node) {
    if (FCanOpen) FCanOpen->SetNodeTag(static_cast<std::uint32_t>(node));
  };
  hooks.SendMsg = [](int kind, int value) {
    if (FCanOpen) FCanOpen->SendMsg(static_cast<std::uint8_t>(kind), static_cast<std::uint32_t>(value));
  };
  hooks.SetRunning = [](int slot, bool running) {
    // Only slots 0 to 3 are accepted, the same four that BackToBackSource copies. For example,
    // slot 4 returns without touching any thread, and a null sender thread is skipped too.
    if (!FCanOpen || slot < 0 || slot > 3) return;
    if (os::TimerThread* sender = FCanOpen->PdoTxThread(slot)) sender->SetRunning(running ? 1 : 0);
  };
  CanOpenPanelWindowHooks().BackToBack = &g_source;
  hooks.MonitorTrigger = [](const std::string& pre, const std::string& post, bool on) {
    if (!MonitorCanbus) return;
    MonitorCanbus->EPreFrame->setText(ui::ToQString(pre));
    MonitorCanbus->EPostFrame->setText(ui::ToQString(post));
    // Both frame texts and the check state are set before the click handler runs.
    MonitorCanbus->Btrigger->setChecked(on);
    MonitorCanbus->BtriggerClick();
  };
  // The capture flags are stored atomically.
  hooks.SetCanDebugArmed = [](bool armed) { MonitorCaptureInstance().CanDebugArmed.store(armed); };
  hooks.SetCanDebugTrigger = [](bool fired) { MonitorCaptureInstance().CanDebugTrigger.store(fired); };
  hooks.MonitorSave = [] {
    if (MonitorCanbus) MonitorCanbus->BsaveClick();
  };
  // Without the monitor window, a default BtbGauge is returned.
  hooks.MonitorPreGauge = []() -> BtbGauge { return MonitorCanbus ? GaugeOf(MonitorCanbus->GaugePreTrig) : BtbGauge{}; };
  hooks.MonitorPostGauge = []() -> BtbGauge {
    return MonitorCanbus ? GaugeOf(MonitorCanbus->GaugePostTrig) : BtbGauge{};
  };
}

void UninstallBackToBack() {
  // Assigning a default-constructed BtbHooks drops every lambda installed above in one step.
  BtbWindowHooks() = BtbHooks{};
  CanOpenPanelWindowHooks().BackToBack = nullptr;
  MonitorCaptureInstance().CanDebugArmed.store(false);
  MonitorCaptureInstance().CanDebugTrigger.store(false);
}

canopen_master::BtbSource BackToBackSource() {
  canopen_master::BtbSource source;
  // Without the test window, the source stays default-constructed.
  if (!FTestBTB) return source;
  // The active flags are copied once, at this call. GetTxPdo checks FTestBTB again at each send.
  for (int slot = 0; slot < 4; ++slot) source.BtbPdoActive[static_cast<std::size_t>(slot)] = FTestBTB->BtbPdoActive(slot);
  source.GetTxPdo = [](int slot, CanFrame& frame) { return FTestBTB && FTestBTB->GetTxPdo(slot, frame); };
  return source;
}
