#pragma once
// Runs the event loop of a benchmark's windows until a condition holds or a
// deadline passes.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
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

// Runs the event loop until `done` holds or `boundMs` pass, looking every
// 5 ms; whether it held.
template <typename Done>
bool WaitFor(Done done, int boundMs) {
  if (done()) return true;
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
  check.start(5);
  loop.exec();
  return done();
}

}  // namespace bench
