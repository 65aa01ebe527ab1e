/*
 * Holds the state that the main window, its housekeeping and its dialogs share, including the
 * engine's timer thread, and small text helpers for names and the working directory.
 */
#include "core/windows/main_globals.h"

NextMsg WorkingDirectory;
std::array<std::uint16_t, kParameterMenuCount> MenuParameterCount{};
std::uint8_t LongTimeout = 0;
std::uint8_t DefaultAskedByUser = 0;
std::uint8_t AdapterDetached = 0;
std::uint8_t AlarmTableOpen = 0;
std::uint8_t AlarmTableFailed = 0;
std::uint8_t MainReduced = 0;
std::int32_t SavedMainHeight = 0;
os::TimerThread* MainTimerThread = nullptr;

ShutdownFunction MainCloseShutdown = &StopMainTimerThread;

std::filesystem::path WorkingPath() { return std::filesystem::path(WorkingDirectory.Text); }

// The thread's run is stopped before it is deleted, and the pointer is cleared, so a second call,
// or a call before any thread exists, does nothing.
void StopMainTimerThread() {
  if (!MainTimerThread) return;
  MainTimerThread->SetRunning(0);
  delete MainTimerThread;
  MainTimerThread = nullptr;
}

// Drops leading blanks but always keeps the last character: "  ab" gives "ab", while "   " gives "
// " because i stops at n - 1.
std::string TogliVuoti(const std::string& text) {
  const std::size_t n = text.size();
  if (n == 0) return {};
  std::size_t i = 0;
  while (text[i] == ' ' && i < n - 1) ++i;
  return text.substr(i);
}

std::string TogliVuotiP(const std::string* text) {
  // A null pointer or an empty text both give "UNKNOWN".
  if (!text || text->empty()) return "UNKNOWN";
  return TogliVuoti(*text);
}

std::string WorkingDirectoryText(const std::filesystem::path& directory) {
  std::string text = std::filesystem::absolute(directory).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}
