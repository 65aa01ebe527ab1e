#pragma once
// The windows on the engine as the program runs them: the test makes the
// timer thread's ticks and runs the windows' events between them.

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "core/engine/connection_engine.h"

namespace partest {

// Ticks the engine and runs the windows' events until `done` holds; false
// after 20 s, a bound against a hang.
template <typename Pred>
bool DriveWindows(Pred done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    engine::Tick();
    QCoreApplication::processEvents();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace partest
