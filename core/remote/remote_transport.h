#pragma once
// Transport of the remote ASCII protocol on the user-interface side: the
// outgoing frame text and its five CAN segments (TxTimer), the intake of a
// received frame text (RxTimer1), the reply time-out with the reconnect
// prompt (OutTimer) and the return to idle. The receive assembly runs on the
// receive thread (remote_frames.h). What the windows show or do goes through
// RemoteView and the engine's EngineView, so this unit is Qt-free and tests
// drive it tick by tick.

#include <cstdint>
#include <functional>
#include <string>

#include "core/can/can_types.h"

// Outgoing side (user-interface thread).
extern std::string RemoteTxFrame;      // frame text being sent; empty when nothing waits
extern std::string RemoteLastTxFrame;  // the text last handed to the segment sender
extern std::uint8_t RemoteTxLength;    // payload characters of the frame being built
extern std::uint8_t RemoteTxSegment;   // next segment, 0..4
extern CanFrame RemoteTxCanFrame;      // every outgoing frame; unwritten bytes keep their content

// Incoming side (user-interface thread).
extern std::string RemoteRxFrame;          // the received text being interpreted
extern std::int32_t RemoteRxPos;           // 1-based position of its first data character
extern std::int8_t RemoteTimeoutCount;     // OutTimer ticks since the last complete reply
extern std::int8_t RemoteChecksumRetries;  // consecutive replies that failed the checksum

// The controller restarts after an EEPROM clear: a silent controller then
// ends the connection at the second OutTimer tick.
extern std::uint8_t EepClearRequest;

// The windows as the remote protocol sees them (besides EngineViewHooks()).
// Installed on the user-interface thread; an empty hook is skipped.
struct RemoteView {
  std::function<void(bool on)> TxTimer;
  std::function<void(bool on)> OutTimer;
  std::function<bool()> TxTimerOn;
  // CanFrontEnd::Transmit as a request; non-zero = not sent.
  std::function<CanResult(const CanFrame&)> Transmit;
  std::function<void(std::uint8_t level, CanResult code)> CommunicationError;
  // The reply time-out's reconnect prompt: ForceRemoteProt put back (and
  // shown in CForce_RP), FormReConnect shown with the focus, the main window
  // disabled, the acquisition window's Timer1 off, TesterRecording cleared,
  // CustDef closed when shown and its ResetCustProt called.
  std::function<void(bool force)> RestoreForceRemoteProt;
  std::function<void()> ShowReconnectPrompt;
  std::function<void()> StopTesterRecording;
  std::function<void()> CloseCustDef;
  // Modal boxes with an OK button.
  std::function<void(const std::string&)> ErrorBox;
  // Session effects.
  std::function<void(bool visible)> TrbButtonVisible;
  std::function<bool(std::int32_t alarmCode)> FindAlarmHelp;
  std::function<void(const std::string& name)> SelectTroubleFile;
  std::function<void(const std::string& text, bool show)> SerialNumber;    // LabelSN, PanelSN
  std::function<void(const std::string& text, bool show)> ParamChecksum;   // LabelChk, PanelChk
  std::function<void(const std::string& text)> HourMeter2Shown;            // Hm_Edit
  std::function<void()> CloseHourMeterWindow;
  // The default-table window's end of download (DefaultTableValid is its).
  std::function<void()> DefaultTableValid;
  // The parameter window's in-grid controls (EnableGridControls).
  std::function<void(bool enable)> EnableGridControls;
  // After the default table for a parameter file: the parameter window
  // writes its file (PcDiClick with File_Save), is shown, and the message
  // window is hidden. Shows modal boxes.
  std::function<void()> WriteParameterFileAfterDefaults;
};
RemoteView& RemoteViewHooks();

// The payload as the next message: a payload of at most 15 characters is
// carried whole. Calling it again before the first segment went out
// replaces the message.
void MkMsg(const std::string& payload);
// RemoteTxFrame (three blanks and the payload) into the frame text.
void BuildRemoteFrame();
// True when RemoteRxFrame passes the frame check; RemoteRxPos is then at the
// first length digit.
bool CheckRemoteFrame();

// Pure forms of the two above, for the simulator and tests.
std::string RemoteFrameText(const std::string& payload);
// The 1-based position of the length digits, or 0 when the text fails.
std::int32_t CheckedRemoteFramePosition(const std::string& text);

namespace remote {

// The three timer handlers (5 ms, 5 ms, 500 ms).
void TxTimerTick();
void RxTimer1Tick();
void OutTimerTick();

// Back to idle for the default-table window (TMainForm::GoIdle).
void GoIdle(bool forceRemoteProt);

// The hand-over from the connection engine: the log-in message prepared
// without releasing it, the state set, stale flags of an earlier exchange
// cleared and a walk it left unfinished ended (EndUnfinishedWalk); then,
// after the opening frames, the reply timer started.
void PrepareLogin();
void StartReplyTimer();
// The end of an exchange (every disconnection and every new start): the
// prepared message, its segment count, the pending flag and the receive
// assembly emptied, and the controller's frames no longer taken, so nothing
// more of this exchange reaches the bus.
void EndExchange();
// Sends one frame of the protocol as a request, the way its segments go;
// non-zero = not sent.
CanResult SendFrame(const CanFrame& frame);

// While a handler waits on a modal box the three timer handlers do nothing,
// so the box's nested event loop cannot re-enter the protocol.
class ModalGuard {
 public:
  ModalGuard();
  ~ModalGuard();
  ModalGuard(const ModalGuard&) = delete;
  ModalGuard& operator=(const ModalGuard&) = delete;
};
bool InsideModal();

// Program-start state (tests).
void ResetTransportForTesting();

}  // namespace remote
