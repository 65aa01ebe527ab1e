#include "core/engine/main_globals.h"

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
  MainTimerThread->SetRunning(0);
  delete MainTimerThread;
  MainTimerThread = nullptr;
}
