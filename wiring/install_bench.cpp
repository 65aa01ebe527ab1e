/*
 * Points the bench hooks at the sensor teaching and wheel change windows, showing and raising each
 * window only if it exists. Uninstall resets the hooks.
 */
#include "wiring/install_bench.h"

#include "bench/kv_bench_hooks.h"
#include "canopen/change_wheel.h"
#include "tuning/sensor_acq_form.h"

void InstallBenchWindows() {
  KvBenchWindowHooks().ShowSensorTeaching = [] {
    if (!FSensAcq) return;
    FSensAcq->show();
    FSensAcq->raise();
  };
  KvBenchWindowHooks().ChangeWheel = [](ui::Wheel* wheel) {
    if (!FChangeWheel) return;
    // The target wheel is set before the window is shown.
    FChangeWheel->TargetWheel = wheel;
    FChangeWheel->show();
    FChangeWheel->raise();
  };
}

void UninstallBenchWindows() { KvBenchWindowHooks() = KvBenchHooks{}; }
