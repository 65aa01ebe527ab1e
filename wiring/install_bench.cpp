#include "wiring/install_bench.h"

#include "bench/kv_bench_hooks.h"
#include "tuning/window_shells.h"

void InstallBenchWindows() {
  KvBenchWindowHooks().ShowSensorTeaching = [] {
    if (!FSensAcq) return;
    FSensAcq->show();
    FSensAcq->raise();
  };
}

void UninstallBenchWindows() { KvBenchWindowHooks() = KvBenchHooks{}; }
