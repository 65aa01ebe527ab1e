#pragma once
// The reply processor: every received frame passes here (on the receive
// thread, or on the user-interface thread for the PC-to-PC link). It feeds the
// tool windows' frame hooks, decodes the controller's SDO replies into the
// engine's data, requests the segments of a segmented upload itself, and sets
// ReplyReceived last (with release) for the engine. Then it decodes the
// controller's TPDOs, recognises node-scan answers and puts together the
// remote protocol's frames. Qt-free: whatever a window must show is handed to
// the user-interface thread through ReplySeams.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/can/can_types.h"

// One complete SDO reply as the reply hooks see it.
struct SdoReplyRecord {
  std::uint8_t command = 0;
  std::uint8_t length = 0;
  std::uint16_t index = 0;
  std::uint8_t subIndex = 0;
  std::array<std::uint8_t, 255> data{};
};

// Values replies fill (written on the receive thread before ReplyReceived).
extern std::atomic<std::int32_t> NominalVoltage, NominalCurrent, HourMeter, VoltageScale, CurrentScale;
extern std::atomic<std::int32_t> CurrentAlarmCode;
extern std::atomic<std::uint8_t> LogbookEntryCount, LogbookSelected, LogbookTemperature;
extern std::atomic<std::uint16_t> LogbookAlarmCode;
extern std::atomic<std::int32_t> LogbookRepetitions, LogbookHour;
extern std::atomic<std::int32_t> VaccStatusValue;
extern std::atomic<std::uint8_t> VaccState, VaccStep;
extern std::array<std::atomic<std::int32_t>, 4> AcceleratorLimits;
extern std::atomic<std::int32_t> ParamChecksum, DeviceSerialNumber;
extern std::atomic<std::uint32_t> CustProtVersion;
extern std::atomic<std::uint16_t> MenuNameCountReply;   // number of menus the controller announced
extern std::atomic<std::int32_t> ValueTextCountReply;   // number of value texts announced
extern std::atomic<std::int32_t> ParameterCountReply;   // parameters announced (the parameter bar's maximum)
extern std::atomic<std::int32_t> TesterCountReply;      // tester items announced (the tester bar's maximum)
extern std::atomic<std::uint8_t> AccessGranted;
extern std::atomic<std::uint8_t> PdoSdoPending;
extern std::atomic<std::uint32_t> PdoRxFlags;
extern std::atomic<std::uint8_t> LastReplyAbort;
extern std::atomic<std::uint16_t> ProbeReplyCode;
extern std::atomic<std::uint8_t> ScanAltObject;
extern std::atomic<std::uint8_t> SegmentBytesLeft;
extern std::atomic<std::uint8_t> CanOpenAddressing;  // CanOpenMode of the configuration, for the receive thread

// The text of the last segmented upload (or the four characters of a name
// reply) and, as its word, the code of the last abort; the location of the
// last abort ("Index: 0x3220 Subindex: 0x01").
struct ReplyTextValue {
  std::string text;
  std::int32_t word = 0;
};
ReplyTextValue ReplyText();
void SetReplyText(const std::string& text);
std::string AbortLocation();
// The object of the last reply decoded (of an upload: the uploaded object).
std::uint16_t LastReplyObject();

// The bit routine of the access handshake, with a given key and with the key
// of the current access level.
std::uint16_t HandshakeCrcStepWithKey(std::uint16_t reg, std::uint8_t byte, std::uint16_t key);
std::uint16_t HandshakeCrcStep(std::uint16_t reg, std::uint8_t byte);
// The answer to one challenge word.
std::uint16_t HandshakeAnswerOf(std::uint16_t challenge, std::uint16_t key);

// Processes one frame.
void ProcessFrame(const CanFrame& frame);
// Installs ProcessFrame as the front end's ElaboraCan.
void InstallReplyProcessor();

// The tool windows' frame hooks, called with every frame in this order.
enum class FrameHook { CanOpenPanel, XmlDecoder, TraceReplay, BackToBack, Bench, Count };
using FrameHookFn = void (*)(const CanFrame& frame);
void SetFrameHook(FrameHook which, FrameHookFn hook);

// Reply hooks, offered each complete reply while their switch is on, until one
// claims it.
enum class ReplyHook { MotorAcq, SensAcq, TorqueMap, RMenu, Count };
using ReplyHookFn = bool (*)(const SdoReplyRecord& record);
void SetReplyHook(ReplyHook which, ReplyHookFn hook);

// What replies do to windows and lists of other parts. The hooks run on the
// thread that delivers frames and must hand anything of Qt to the
// user-interface thread themselves; an empty hook is skipped.
struct ReplySeams {
  std::function<void(std::int32_t max)> ParameterBarMaximum;
  std::function<void(std::int32_t max)> TesterBarMaximum;
  std::function<bool()> DefaultTableDownloading;
  std::function<void(std::uint16_t first, std::uint16_t second)> DefaultTableWords;
  std::function<void(std::uint8_t item, std::int32_t value)> SetTableItem;
  // A node-scan answer: node, sub-node and maker flag to add (the node
  // dialog adds it on the user-interface thread when not already listed).
  std::function<void(std::uint8_t node, std::uint8_t subNode, std::uint8_t maker)> ScanAnswer;
  // The remote protocol's sender may go (enable TxTimer).
  std::function<void()> RemoteAcknowledged;
};
ReplySeams& ReplyProcessorSeams();

// The TPDO request refused for the device state is repeated 100 ticks later;
// the engine's tick sends it when due (NowTicks() value, 0 = none) and, as
// the repetition is a request of its own, waits for its reply afresh (true).
extern std::atomic<double> TpdoRetryDueTicks;
bool SendDueTpdoRetry();

// Whether the engine runs (replies are decoded only then): MainTimerThread
// running, unless a test puts its own probe here (null restores it).
using EngineRunningProbe = bool (*)();
void SetEngineRunningProbe(EngineRunningProbe probe);
bool EngineIsRunning();

// Program-start state of the processor (tests).
void ResetReplyProcessorForTesting();
