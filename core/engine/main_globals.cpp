/*
 * Defines the main window's shared state and the timer's waker. The waker is copied under a mutex,
 * so any thread can wake the timer without holding the lock during the wake. StopMainTimerThread
 * does nothing without a timer. Otherwise it withdraws the published waker before it stops and
 * deletes the timer.
 */
#include "core/engine/main_globals.h"

#include <mutex>

std::array<std::uint16_t, kParameterMenuCount> MenuParameterCount{};
std::uint8_t DefaultAskedByUser = 0;
std::uint8_t AdapterDetached = 0;
std::uint8_t AlarmTableOpen = 0;
std::uint8_t AlarmTableFailed = 0;
std::uint8_t MainReduced = 0;
std::int32_t SavedMainHeight = 0;
os::TimerThread* MainTimerThread = nullptr;

ShutdownFunction MainCloseShutdown = &StopMainTimerThread;

void StopMainTimerThread() {
  if (!MainTimerThread) return;
  PublishMainTimerWaker(nullptr);
  MainTimerThread->SetRunning(0);
  delete MainTimerThread;
  MainTimerThread = nullptr;
}

namespace {
std::mutex g_wakerMutex;
os::TimerThread::Waker g_waker;
}  // namespace

void PublishMainTimerWaker(const os::TimerThread* timer) {
  std::lock_guard lock(g_wakerMutex);
  g_waker = timer ? timer->MakeWaker() : os::TimerThread::Waker();
}

void WakeMainTimer() {
  os::TimerThread::Waker waker;
  {
    std::lock_guard lock(g_wakerMutex);
    waker = g_waker;
  }
  // Called on the copy after the lock is released, so a wake never holds up publishing.
  waker.Wake();
}
