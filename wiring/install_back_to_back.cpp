#include "wiring/install_back_to_back.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "bench/test_btb_form.h"
#include "diagnostics/monitor_canbus.h"
#include "platform/ui/cp1252.h"

namespace {

BtbGauge GaugeOf(const QProgressBar* gauge) { return {gauge->value(), gauge->maximum()}; }

}  // namespace

void InstallBackToBack() {
  BtbHooks& hooks = BtbWindowHooks();
  hooks.MonitorTrigger = [](const std::string& pre, const std::string& post, bool on) {
    if (!MonitorCanbus) return;
    MonitorCanbus->EPreFrame->setText(ui::ToQString(pre));
    MonitorCanbus->EPostFrame->setText(ui::ToQString(post));
    MonitorCanbus->Btrigger->setChecked(on);
    MonitorCanbus->BtriggerClick();
  };
  hooks.SetCanDebugArmed = [](bool armed) { MonitorCaptureInstance().CanDebugArmed.store(armed); };
  hooks.SetCanDebugTrigger = [](bool fired) { MonitorCaptureInstance().CanDebugTrigger.store(fired); };
  hooks.MonitorSave = [] {
    if (MonitorCanbus) MonitorCanbus->BsaveClick();
  };
  hooks.MonitorPreGauge = []() -> BtbGauge { return MonitorCanbus ? GaugeOf(MonitorCanbus->GaugePreTrig) : BtbGauge{}; };
  hooks.MonitorPostGauge = []() -> BtbGauge {
    return MonitorCanbus ? GaugeOf(MonitorCanbus->GaugePostTrig) : BtbGauge{};
  };
}

void UninstallBackToBack() {
  BtbWindowHooks() = BtbHooks{};
  MonitorCaptureInstance().CanDebugArmed.store(false);
  MonitorCaptureInstance().CanDebugTrigger.store(false);
}

canopen_master::BtbSource BackToBackSource() {
  canopen_master::BtbSource source;
  if (!FTestBTB) return source;
  for (int slot = 0; slot < 4; ++slot) source.BtbPdoActive[static_cast<std::size_t>(slot)] = FTestBTB->BtbPdoActive(slot);
  source.GetTxPdo = [](int slot, CanFrame& frame) { return FTestBTB && FTestBTB->GetTxPdo(slot, frame); };
  return source;
}
