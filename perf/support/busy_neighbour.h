#pragma once
// A busy machine for the receive benchmarks: the process keeps to one
// processor, as the program does, and a thread that never sleeps shares it.
// A receive path that gives its time slice away after every frame falls
// behind the bus then. Header-only, Qt-free.

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/os/affinity.h"

namespace bench {

class BusyNeighbour {
 public:
  // With `busy`: pins the calling thread, and so every thread started after
  // it, to the first processor of its mask, and starts the neighbour there.
  // Construct it before the program's threads start.
  explicit BusyNeighbour(bool busy) {
    if (!busy) return;
    if (sched_getaffinity(0, sizeof all_, &all_) != 0) {
      std::fprintf(stderr, "affinity: cannot read the processor mask\n");
      return;
    }
    std::string error;
    if (!os::PinToFirstProcessor(&error)) {
      std::fprintf(stderr, "affinity: %s\n", error.c_str());
      return;
    }
    // The bench's own threads go to the other processors, if there are any.
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    sched_getaffinity(0, sizeof pinned, &pinned);
    others_ = all_;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &pinned)) CPU_CLR(cpu, &others_);
    if (CPU_COUNT(&others_) == 0) others_ = all_;
    wall_ = WallSeconds();
    thread_ = std::thread([this] {
      while (!stop_.load(std::memory_order_relaxed)) {
      }
    });
  }
  BusyNeighbour(const BusyNeighbour&) = delete;
  BusyNeighbour& operator=(const BusyNeighbour&) = delete;
  ~BusyNeighbour() { Stop(); }

  bool Running() const { return thread_.joinable(); }

  // Runs `start` with the calling thread on the other processors, so that
  // the threads it starts (the bench's simulated bus traffic, not the
  // program) stay off the program's processor.
  template <typename Start>
  auto OffTheProgramsProcessor(Start start) {
    if (!Running()) return start();
    cpu_set_t pinned;
    const bool saved = sched_getaffinity(0, sizeof pinned, &pinned) == 0;
    sched_setaffinity(0, sizeof others_, &others_);
    struct Restore {
      bool saved;
      cpu_set_t* mask;
      ~Restore() {
        if (saved) sched_setaffinity(0, sizeof *mask, mask);
      }
    } restore{saved, &pinned};
    return start();
  }

  // The share of the processor the neighbour took since it started.
  double Share() {
    if (!thread_.joinable()) return 0;
    const double wall = WallSeconds() - wall_;
    return wall > 0 ? CpuSeconds(thread_.native_handle()) / wall : 0;
  }

  // One line for the benchmark's header.
  void Describe() {
    if (Running())
      std::printf("A busy thread shares the program's one processor (it took %.0f %% of it so far)\n", Share() * 100);
  }

  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  static double CpuSeconds(pthread_t thread) {
    clockid_t clock;
    timespec t{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
  static double WallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
  cpu_set_t all_{};
  cpu_set_t others_{};
  double wall_ = 0;
};

}  // namespace bench
