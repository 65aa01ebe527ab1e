#pragma once
// State the main window owns and the rest of the program reads. All of it is
// used on the user-interface thread, except MainTimerThread, which is created
// before any other thread exists and deleted only after the receive thread has
// stopped (so its pointer never changes while another thread looks at it).

#include <array>
#include <cstdint>

#include "foundation/program_globals.h"
#include "platform/os/timer_thread.h"

inline constexpr int kParameterMenuCount = 15;
// Parameter count per parameter menu (recounted by the connection engine).
extern std::array<std::uint16_t, kParameterMenuCount> MenuParameterCount;

extern std::uint8_t DefaultAskedByUser;  // the default-table download was asked for by the user
extern std::uint8_t AdapterDetached;     // the adapter was detached with the detach button
extern std::uint8_t AlarmTableOpen;      // the alarm-description table is open
extern std::uint8_t AlarmTableFailed;    // opening the alarm-description table has failed once
extern std::uint8_t MainReduced;         // the main window is reduced to its strip
extern std::int32_t SavedMainHeight;     // main window height before it was reduced

// Drives the connection engine (MakeConnectionTimer); created suspended by the
// main window's constructor, deleted by the shutdown at program exit.
extern os::TimerThread* MainTimerThread;
// Wakes MainTimerThread from any thread (the receive thread's WakeEngine):
// safe also before the timer exists and after it is deleted, when it does
// nothing. The main window publishes the timer when it makes it.
void PublishMainTimerWaker(const os::TimerThread* timer);  // null: none
void WakeMainTimer();

// The shutdown TMainForm::FormClose runs before the program ends: stop the
// connection and the adapter, unload the driver, close the trace-replay and
// free-message windows, delete the timer threads and write the configuration
// file. That is CanFrontEnd::CommunicationError at level 8 with result 0; the
// CAN front end installs it here. Until then the default only stops and
// deletes MainTimerThread.
using ShutdownFunction = void (*)();
extern ShutdownFunction MainCloseShutdown;
void StopMainTimerThread();  // the default
