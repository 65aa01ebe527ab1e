#pragma once
// Runs the event loop of a benchmark's windows until a condition holds or a
// deadline passes.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <chrono>

namespace bench {

// True when `done` held before `deadline`.
template <typename Done>
bool Pump(Done done, std::chrono::milliseconds deadline) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > deadline.count()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace bench
