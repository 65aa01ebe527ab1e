#pragma once
// The four bench windows created under their global pointers, the main one
// last, and taken away again in the reverse order.

#include <memory>

#include "bench/kv_bench_form.h"
#include "bench/kv_bench_points_form.h"
#include "bench/kv_bench_running_form.h"
#include "bench/kv_bench_setup_form.h"

namespace bench_test {

class KvBenchWindowSet {
 public:
  KvBenchWindowSet() {
    points = std::make_unique<TFKvBenchViewPoint>();
    FKvBenchViewPoint = points.get();
    setup = std::make_unique<TFKvBenchASySetup>();
    FKvBenchASySetup = setup.get();
    running = std::make_unique<TFKvBenchRunning>();
    FKvBenchRunning = running.get();
    bench = std::make_unique<TFKvBench>();
    FKvBench = bench.get();
  }
  ~KvBenchWindowSet() { Destroy(); }
  KvBenchWindowSet(const KvBenchWindowSet&) = delete;
  KvBenchWindowSet& operator=(const KvBenchWindowSet&) = delete;

  // Before what the windows use goes (done again at the end, to no effect).
  void Destroy() {
    bench.reset();
    FKvBench = nullptr;
    running.reset();
    FKvBenchRunning = nullptr;
    setup.reset();
    FKvBenchASySetup = nullptr;
    points.reset();
    FKvBenchViewPoint = nullptr;
  }

  std::unique_ptr<TFKvBenchViewPoint> points;
  std::unique_ptr<TFKvBenchASySetup> setup;
  std::unique_ptr<TFKvBenchRunning> running;
  std::unique_ptr<TFKvBench> bench;
};

}  // namespace bench_test
