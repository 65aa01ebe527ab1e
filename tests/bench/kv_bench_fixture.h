#pragma once
// The four bench windows under their global pointers, shown for real, with
// the bench's timer thread taken away so that the test runs the ticks; the
// simulated bench pair joined to the bench on the test's thread: the bench's
// frames go into the pair, the pair's frames into the bench's frame hook,
// and each tick moves the pair's clock on by one bench period.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "bench/kv_bench_form.h"
#include "bench/kv_bench_hooks.h"
#include "bench/kv_bench_points_form.h"
#include "bench/kv_bench_running_form.h"
#include "bench/kv_bench_setup_form.h"
#include "foundation/client_profiles.h"
#include "sim/bench_pair.h"
#include "tests/bench/kv_bench_windows.h"
#include "tests/bench/test_frames.h"
#include "tests/support/window_test.h"

namespace bench_test {

// The bench runs every 20 ticks of 0.864 ms.
inline constexpr std::int64_t kBenchPeriodUs = 17280;

// Service words of the tests' own (never the shipped ones).
inline constexpr std::array<std::uint32_t, 2> kTestServiceWords = {0x5A0B1C2D, 0x3E4F6071};

inline sim::BenchPairConfig TestPairConfig() {
  sim::BenchPairConfig c;
  c.serviceWords = kTestServiceWords;
  c.waitForWords = true;
  c.rampHzPerSecond = 200;
  return c;
}

// The tests' service words (or none) while the windows live, then the ones before.
class TestServiceWords {
 protected:
  explicit TestServiceWords(bool serviceWords) : saved_(Profiles.Codes.BenchServiceWords) {
    Profiles.Codes.BenchServiceWords =
        serviceWords ? std::optional<std::array<std::uint32_t, 2>>(kTestServiceWords) : std::nullopt;
  }
  ~TestServiceWords() { Profiles.Codes.BenchServiceWords = saved_; }

 private:
  std::optional<std::array<std::uint32_t, 2>> saved_;
};

class KvBenchWindows : private TestServiceWords, public KvBenchWindowSet {
 public:
  explicit KvBenchWindows(sim::BenchPairConfig config = TestPairConfig(), bool serviceWords = true)
      : TestServiceWords(serviceWords), pair(config) {
    bench->Model().transmit = [this](const CanFrame& frame) -> CanResult {
      sent.push_back(frame);
      pair.OnFrame(frame);
      return 0;
    };
    pair.SetSink([this](const CanFrame& frame) { bench->Model().bus.Receive(frame); });
  }

  ~KvBenchWindows() {
    Destroy();  // while the pair they send into lives
    KvBenchWindowHooks() = KvBenchHooks{};
    test::Responder().Clear();
  }

  // The first show, the test taking the ticks over from the timer thread.
  void Show() {
    bench->show();
    bench->DeleteBenchTimerThread();
    test::Pump();
  }

  // `n` bench ticks, the pair's clock in step, the display refreshed.
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      pair.Advance(kBenchPeriodUs);
      bench->Main();
    }
    bench->TimerGraphRefreshTimer();
  }

  // Ticks until `done` holds, at most `limit` ticks; true when it held.
  template <typename Done>
  bool TickUntil(Done done, int limit) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      Tick();
    }
    return done();
  }

  const bench::TAG_CONTROLLER& Controller(int index) { return bench->Model().bus.controllers[index]; }

  sim::BenchPair pair;
  std::vector<CanFrame> sent;
};

}  // namespace bench_test
