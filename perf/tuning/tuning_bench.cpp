// The tuning windows against the simulated controller on a virtual bus, the
// engine on its timer thread at the program's interval (10 ticks, 8.64 ms).
//
// 1. Sensor teaching: a BEMF download (512 requests) and a 3-channel angle
//    trace (the channel count and 540 requests). Figure: wall time from the
//    click until the last point is drawn, divided by (requests the window
//    sent x the nominal tick period x 200/199, the engine's alarm poll
//    taking every 200th call). Target <= 1.05: one request per engine call
//    at the program's interval. The ratio over the measured tick period is
//    printed beside it: the difference is the timer's own slowness.
// 2. Motor autotuning outside advanced mode, a whole pass: requests the
//    window sent per call of its Trasmission. Target >= 0.99.
//
// The simulated controller runs in a child process. Arguments: [--runs N,
// default 2] [--interval TICKS, default 10]

#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/can/front_end.h"
#include "core/engine/engine_state.h"
#include "core/engine/window_ports.h"
#include "core/engine/window_requests.h"
#include "perf/support/bench_args.h"
#include "perf/support/engine_bench_setup.h"
#include "perf/support/forked_simulator.h"
#include "platform/ui/application.h"
#include "tests/support/simulator_profiles.h"
#include "tuning/motor_acq_form.h"
#include "tuning/sensor_acq_form.h"

namespace {

constexpr std::uint16_t kBenchKey = 0x3C5B;

ProfileData BenchProfiles() { return test::SimulatorProfiles(kBenchKey, "BENCH", {0x05, 0x06, 0x07, 0x08}, "BNCH"); }

sim::ControllerConfig BenchController() {
  sim::ControllerConfig c = bench::BenchNode("BENCH TRACTION");
  sim::TuningSim t;
  t.release = 70;
  t.states = {2, 24, 40, 59};
  t.stepMs = 300;
  t.pidSamples = 200;
  t.channels = 3;
  c.tuning = t;
  return c;
}

// Requests of one object sent on the user-interface thread (the windows').
struct Counts {
  std::atomic<std::uint64_t> motor{0}, sensor{0};
};
Counts counts;

// Counts the motor window's Trasmission calls on the way through.
struct CountingMotorPort : ports::TuningPort {
  std::uint64_t calls = 0;
  void Trasmission(std::uint8_t negative) override {
    ++calls;
    FMotorAcq->Trasmission(negative);
  }
  void NoComunication() override { FMotorAcq->NoComunication(); }
};

// The engine ticked on `timer`; waits (on the user-interface thread) until
// `done` holds, at most `seconds`. Returns the tick times of the wait.
bool TickUntil(os::TimerThread& timer, const std::function<bool()>& done, int seconds, std::vector<double>* ticks,
               double* doneAt) {
  QEventLoop loop;
  bool met = false;
  timer.SetOnTimer([&](os::TimerThread*) {
    if (ticks) ticks->push_back(os::NowTicks());
    engine::Tick();
    if (!met && done()) {
      met = true;
      if (doneAt) *doneAt = os::NowTicks();
      loop.quit();
    }
  });
  timer.SetRunning(1);
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  loop.exec();
  timer.SetOnTimer(nullptr);
  return met;
}

double Period(const std::vector<double>& ticks, int interval) {
  return ticks.size() > 1 ? (ticks.back() - ticks.front()) / double(ticks.size() - 1) : interval;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::RunsAndInterval args = bench::ParseRunsAndInterval(
      argc, argv, "tuning_bench", "The tuning windows' request pace against the simulated controller.");
  const bench::EngineBench setup(argc, argv, "tuning-bench", BenchProfiles(), BenchController());
  if (!setup.Up()) return 2;
  const std::string& bus = setup.Bus();
  bool met = true;
  {
    test::EngineBusLink pc(std::chrono::milliseconds(50));
    const std::thread::id uiThread = std::this_thread::get_id();
    pc.Start(bench::OpenBenchPeer(bus), [uiThread](const CanFrame& f) {
      if (std::this_thread::get_id() != uiThread) return;
      const unsigned index = f.data[1] | f.data[2] << 8;
      if (index == 0x3110) counts.motor.fetch_add(1);
      if (index == 0x3111) counts.sensor.fetch_add(1);
    });
    os::TimerThread timer(true);
    timer.Interval = args.interval;
    std::printf("tuning windows against the simulated controller (child process), engine timer %d ticks\n",
                args.interval);
    for (int run = 0; run < args.runs; ++run) {
      bench::ResetBenchEngine();
      engine::InstallWindowOperations();
      bench::SelectBenchNode(BenchProfiles(), kBenchKey);
      FSensAcq = new TFSensAcq();
      FMotorAcq = new TFMotorAcq();
      CountingMotorPort motorPort;
      {
        bench::EngineOnTimer connect(timer, args.interval, [] { return false; });
        if (!connect.Connect()) {
          std::fprintf(stderr, "run %d did not connect\n", run + 1);
          return 2;
        }
      }

      // Sensor: the window running, then both downloads timed.
      PendingRequests.fetch_or(Req::SensorTeaching);
      SensAcqHookOn.store(1);
      FSensAcq->show();
      tuning::SensorTeachingModel& s = FSensAcq->Model();
      if (!TickUntil(timer, [&] { return s.ControllerRelease == 70; }, 20, nullptr, nullptr)) {
        std::fprintf(stderr, "run %d: the sensor window got no reply\n", run + 1);
        return 2;
      }
      std::vector<double> ticks;
      double doneAt = 0;
      counts.sensor = 0;
      const double start = os::NowTicks();
      FSensAcq->BGetBEMFClick();
      const bool bemf = TickUntil(
          timer, [&] { return !s.BemfActive && s.BemfSeries.size() == 1024; }, 60, &ticks, &doneAt);
      FSensAcq->BGetGraphClick();
      const bool trace = bemf && TickUntil(
                                     timer, [&] { return !s.TraceActive && s.AngleSeries[0].size() == 360; }, 60,
                                     &ticks, &doneAt);
      const std::uint64_t sensorRequests = counts.sensor.load();
      const double period = Period(ticks, args.interval);
      // Over the nominal tick (the target) and over the measured one: a slow
      // timer shows as the difference.
      const double wanted = double(sensorRequests) * 200.0 / 199.0;
      const double sensorRatio = (doneAt - start) / (wanted * args.interval);
      const double measuredRatio = (doneAt - start) / (wanted * period);
      FSensAcq->close();
      std::printf("  run %d sensor: BEMF and 3-channel trace %s, %.2f s, %llu requests, tick %.2f ms (nominal %.2f), "
                  "ratio %.3f over the nominal tick (target <= 1.05)%s, %.3f over the measured tick, "
                  "load average %.2f\n",
                  run + 1, bemf && trace ? "complete" : "INCOMPLETE", (doneAt - start) * os::kTickSeconds,
                  static_cast<unsigned long long>(sensorRequests), period * os::kTickSeconds * 1e3,
                  args.interval * os::kTickSeconds * 1e3, sensorRatio, sensorRatio <= 1.05 ? "" : " MISSED",
                  measuredRatio, bench::LoadAverage());
      met = met && bemf && trace && sensorRatio <= 1.05;

      // Motor: a whole pass outside advanced mode.
      ports::SetMotorAcqPort(&motorPort);
      PendingRequests.fetch_or(Req::MotorAutotuning);
      MotorAcqHookOn.store(1);
      counts.motor = 0;
      FMotorAcq->show();
      tuning::MotorTuningModel& m = FMotorAcq->Model();
      const bool pass = TickUntil(timer, [&] { return m.TuningTerminated; }, 120, nullptr, nullptr);
      const std::uint64_t motorRequests = counts.motor.load();
      const double perCall = motorPort.calls ? double(motorRequests) / double(motorPort.calls) : 0;
      ports::SetMotorAcqPort(FMotorAcq);
      FMotorAcq->close();
      timer.SetRunning(0);
      std::printf("  run %d motor: pass %s, %llu Trasmission calls, %llu requests, %.4f requests per call "
                  "(target >= 0.99)\n",
                  run + 1, pass ? "terminated" : "NOT TERMINATED", static_cast<unsigned long long>(motorPort.calls),
                  static_cast<unsigned long long>(motorRequests), perCall);
      met = met && pass && perCall >= 0.99;
      delete FMotorAcq;
      FMotorAcq = nullptr;
      delete FSensAcq;
      FSensAcq = nullptr;
    }
  }
  std::printf("  %s\n", met ? "targets met" : "TARGETS NOT MET");
  return met ? 0 : 1;
}
