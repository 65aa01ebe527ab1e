#pragma once
// The connection engine: one tick per MainTimerThread event, on the
// user-interface thread. Each numbered state is one short handler in a table
// keyed by its number; the tick runs the frame every state shares (refusal
// routing, PDO flags, the tick count) and then the current state's handler.
// Later work adds states and operations with RegisterState/RegisterOperation.
// What the engine shows goes through EngineView and, for the windows it
// serves operations for, through their ports (window_ports.h), so the engine
// itself is Qt-free and can be driven by tests tick by tick.

#include <cstdint>
#include <functional>
#include <string>

enum class Lamp { Yellow, Green, Red };
enum class ProbeButton { MotorAcq, SensAcq, FluxMap, RMenu };

// The windows as the engine sees them. Installed on the user-interface thread;
// an empty hook is skipped (and reads as false / empty).
struct EngineView {
  // Main window status.
  std::function<void(const std::string&)> ConLabel, NameLabel, NodeConLabel, BatLabel, ILabel, HLabel;
  std::function<void(const std::string&)> AlarmText;  // main, parameter, tester and alarm windows
  std::function<void(Lamp)> SetLamp;
  std::function<void(ProbeButton, bool)> EnableProbeButton;
  std::function<void(bool)> EnablePdoMapping;
  // Parameter window.
  std::function<bool()> ParameterWindowFrozen;
  std::function<void()> EndFreeze;          // FreezeButton tag 0, caption "Freeze"
  std::function<void()> DisableCustomerItem;
  std::function<void()> HideParamBar;
  std::function<void()> ClearCommLabel;
  std::function<bool()> ParameterFileLoaded;
  std::function<void(bool all)> OkPulsanti;  // commands enabled (all: with grids)
  std::function<void()> RestoreEditedParameter;  // RipristinaParam
  std::function<void(const std::string& name)> LoadCache;  // TFcache::LoadFile
  std::function<void()> ResetCustProt;
  std::function<void()> StopAcquisitionTimer;
  // Messages: modal warning box; the message window with a caption.
  std::function<void(const std::string&)> WarningBox;
  std::function<void(const std::string& text, const std::string& caption)> MessageWindow;
  // Settings and neighbours.
  std::function<bool()> CanOpenMode;
  std::function<bool()> ForceRemoteProt;
  std::function<bool()> NodeScanRunning;
  std::function<bool()> AnyMenuEditable;
  std::function<void(bool)> RxTimer1;  // the remote protocol's receive timer on/off
  // The remote protocol's request identifier (opening frames and segments).
  std::function<std::uint32_t()> RemoteRequestId;
  // Language texts by row.
  std::function<std::string(int row)> Text;
  // The engine's timer: pause (SetRunning 0) and whether it runs.
  std::function<void(bool run)> SetEngineRunning;
  // CanFrontEnd::CommunicationError with level 1, code 0.
  std::function<void()> Disconnect;
};
EngineView& EngineViewHooks();

namespace engine {

// One tick (MakeConnectionTimer). `periods` > 1: the timer slept through
// periods - 1 ticks after DozePeriods said there was no work in them; they are
// counted first, so every count in ticks keeps its length in time.
void Tick(std::int32_t periods = 1);

// After a tick: the ticks until the engine next has work (1 = the next one).
// More than 1 only while idle with nothing asked and nothing to show: then the
// next work is the alarm poll, and the timer may sleep until its tick.
std::int32_t DozePeriods();
// Whether a doze DozePeriods allowed no longer holds: something asked the
// engine for work since, or its next work moved. Checked on the
// user-interface thread whenever it has handled its events (a reply wakes the
// timer from the receive thread).
bool DozeOutdated();

using StateHandler = void (*)();
void RegisterState(std::int32_t state, StateHandler handler);
// Starts operation `op` from the idle state (returns nothing; sets the next state).
using OperationStart = void (*)();
void RegisterOperation(std::uint16_t op, OperationStart start);
bool OperationBuilt(std::uint16_t op);

// Start's engine part once the adapter is open (node chosen): the state
// machine begins at -12. `chooseNode` shows the node dialog and says whether a
// node was chosen.
// Returns false when no node was chosen (nothing started).
bool StartConnection(const std::function<bool()>& chooseNode);

// The 100 ms housekeeping's calibration: with `calls` engine calls in the
// last 100 ms, the three time-outs, never shorter than their length at the
// engine timer's full rate. Returns the count used.
std::int32_t CalibrateTimeouts(std::int32_t calls, bool longTimeout);
// One 100 ms window (`running`: the engine ran): takes CallsPer100ms and
// calibrates, except in the first window after a start, which is partial.
// In a window the timer dozed in, the calls are not a measure of its rate:
// `fullRateCalls` (the timer's nominal calls in 100 ms) stands for them, and
// with none given nothing is calibrated.
// Returns the count used, 0 when nothing was calibrated.
std::int32_t CalibrateEvery100ms(bool running, bool longTimeout, std::int32_t fullRateCalls = 0);

// The reconnect prompt's answer (1 = start again, else go offline).
void Reconnect(std::uint8_t answer, const std::function<void()>& start);

// The formatters' controller data (CurrentFormatContext) from the engine's:
// the dialect and the ratings the identification read.
void InstallFormatContext();
void UninstallFormatContext();

// The name shown for the connected controller (state 3) and the state a
// time-out interrupted (resumed by a retry).
extern std::string ControllerName;
extern std::int32_t TimedOutState;

// Engine statistics for the benchmark: ticks run since the last Start.
extern std::uint64_t TicksSinceStart;

void ResetConnectionEngineForTesting();

}  // namespace engine
