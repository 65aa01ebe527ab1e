#pragma once
// What the CAN front end does to windows and data that belong to other parts
// of the program: the connection engine's globals, the main, parameter, PDO,
// tester, alarm and monitor windows, the timer threads, the configuration
// file and the PC-to-PC link. Each of those installs its hook here when it
// exists; a hook left empty does nothing.
//
// The std::function hooks of FrontEndSeams() are installed and called on the
// user-interface thread only (the front end runs CommunicationError and
// Restart there). The two hooks of the send path may run on any thread and
// are plain function pointers.

#include <cstdint>
#include <functional>

#include "core/can/can_types.h"

namespace CanFrontEnd {

struct Seams {
  // The goodbye frame of CommunicationError: the current customer profile's
  // remote-protocol request identifier and the engine's ControllerAddress.
  // Without RemoteRequestId no goodbye frame is sent.
  std::function<std::uint32_t()> RemoteRequestId;
  std::function<std::uint8_t()> ControllerAddress;

  // The steps of CommunicationError, in the order they run.
  std::function<void()> CloseParameterFileWindow;  // TFOpenCsV closed
  std::function<void()> ResetFreezeButton;         // FreezeButton Tag 0 "Freeze", PanelChk hidden
  std::function<void()> StopMainTimerThread;       // MainTimerThread SetRunning(false) when it exists
  std::function<void()> ResetConnectionState;      // ConnectionState := -12
  std::function<void()> MainWindowDisconnected;    // PanelSN, OutTimer, TxTimer, ConLabel, cmdPdoMapping, Ledconnect
  std::function<void()> HideParameterProgress;     // ParamBar and CommLabel hidden
  std::function<void()>
      MainWindowConnectEnabled;  // Start1, SetNode1, StartButton, ComPort1Button, SetNodeButton enabled
  std::function<void()> WindowsForgetConnection;  // grids, tester, default table, alarm table, PDO window, torque map
  std::function<void()>
      ResetConnectionVariables;       // remote frames, CurrentOperation, PendingRequests, ControllerConnected, ...
  std::function<void(bool)> InfoBus;  // the main window's bus panel shown or hidden (also Restart)
  std::function<void()> StopMonitor;  // the CAN monitor stops capturing
  std::function<void()>
      MainWindowAdapterUnloaded;  // Start1, SetNode1, StartButton, SetNodeButton disabled; ComPort1Button enabled
  std::function<void()> CloseTimerWindows;  // trace replay and free message: FormClose with the main window as sender
  std::function<void()> DeleteMainTimerThread;   // not running, BusyWait(50), deleted and forgotten
  std::function<void()> DeleteBenchTimerThread;  // the same for the bench's timer thread
  std::function<void()> ScriviCfg;               // the configuration file written

  // The main window's detach button StaccaDevice (SelectAdapter, Unload).
  std::function<void(bool)> EnableDetach;
};

// The one instance; install hooks at start-up, on the user-interface thread.
Seams& FrontEndSeams();

// Send path, any thread: a request clears the engine's ReplyReceived.
using ClearReplyReceivedHook = void (*)();
void SetClearReplyReceivedHook(ClearReplyReceivedHook hook);

// Kind 7: a frame for the other PC (PrepareMsgSocket of the link window).
using PrepareMsgSocketHook = void (*)(std::int32_t type, const CanFrame& frame, std::int32_t flags, double time);
void SetPrepareMsgSocketHook(PrepareMsgSocketHook hook);

}  // namespace CanFrontEnd
