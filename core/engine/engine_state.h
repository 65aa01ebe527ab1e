#pragma once
// The connection engine's shared data: what the engine is doing, what the
// windows asked for meanwhile, the flags of the last reply and what is known
// of the connected controller. The window commands read it to decide whether
// they may act; the reply processor writes part of it on the receive thread,
// so everything another thread touches is atomic. Qt-free.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

// The work the engine is serving (CurrentOperation); 0 = none.
using OperationCode = std::uint16_t;
namespace Op {
inline constexpr OperationCode None = 0;
inline constexpr OperationCode ReadParameterList = 1;
inline constexpr OperationCode ReadTesterList = 2;
inline constexpr OperationCode ReadLogbook = 3;
inline constexpr OperationCode AcceleratorRange = 4;
inline constexpr OperationCode MotorData = 5;
inline constexpr OperationCode RamCells = 6;
inline constexpr OperationCode EepromCell = 7;
inline constexpr OperationCode WriteParameter = 8;
inline constexpr OperationCode StoreParameters = 9;
inline constexpr OperationCode TesterLiveValues = 10;
inline constexpr OperationCode ClearLogbook = 11;
inline constexpr OperationCode EndParameterEditing = 12;
inline constexpr OperationCode SendParameterFile = 13;
inline constexpr OperationCode ReadHourMeter2 = 14;
inline constexpr OperationCode WriteHourMeter2 = 15;
inline constexpr OperationCode ClearEeprom = 16;
inline constexpr OperationCode VerifyParameterFile = 17;
inline constexpr OperationCode ReceiveParExt = 18;
inline constexpr OperationCode ReceiveAllExt = 19;
inline constexpr OperationCode ReadParameterChecksum = 20;
inline constexpr OperationCode SendStoredPassword = 21;
inline constexpr OperationCode ReadSerialNumber = 22;
inline constexpr OperationCode ReadDefaultTableLayout = 23;
inline constexpr OperationCode DownloadDefaultTable = 24;
inline constexpr OperationCode ReadPdoObjectList = 26;
inline constexpr OperationCode ReadTpdoTable = 28;
inline constexpr OperationCode WriteTpdoMapping = 29;
inline constexpr OperationCode WriteTpdoConfig = 30;
inline constexpr OperationCode MotorAutotuning = 31;
inline constexpr OperationCode SensorTeaching = 32;
inline constexpr OperationCode RemoteCalibrationMenu = 33;
inline constexpr OperationCode TorqueMap = 34;
inline constexpr OperationCode SaveEepromRange = 35;
}  // namespace Op

// Bits of PendingRequests: work asked for, taken one at a time by the idle engine.
using RequestBit = std::uint32_t;
namespace Req {
inline constexpr RequestBit EndParameterEditing = 0x1;
inline constexpr RequestBit ReadTesterList = 0x2;
inline constexpr RequestBit TesterLiveValues = 0x4;
inline constexpr RequestBit ReadLogbook = 0x8;
inline constexpr RequestBit AcceleratorRange = 0x10;
inline constexpr RequestBit RamCells = 0x20;
inline constexpr RequestBit EepromCell = 0x40;
inline constexpr RequestBit MotorData = 0x80;
inline constexpr RequestBit ReadHourMeter2 = 0x100;
inline constexpr RequestBit WriteHourMeter2 = 0x200;
inline constexpr RequestBit ClearLogbook = 0x400;
inline constexpr RequestBit VerifyParameterFile = 0x800;
inline constexpr RequestBit SendStoredPassword = 0x1000;
inline constexpr RequestBit ReadParameterChecksum = 0x2000;
inline constexpr RequestBit ReadSerialNumber = 0x4000;
inline constexpr RequestBit ReadPdoObjectList = 0x8000;
inline constexpr RequestBit ReadTpdoTable = 0x10000;
inline constexpr RequestBit MotorAutotuning = 0x40000;
inline constexpr RequestBit SensorTeaching = 0x80000;
inline constexpr RequestBit RemoteCalibrationMenu = 0x100000;
inline constexpr RequestBit ReadParameterList = 0x200000;
inline constexpr RequestBit ReceiveParExt = 0x400000;
inline constexpr RequestBit ReceiveAllExt = 0x800000;
inline constexpr RequestBit TorqueMap = 0x1000000;
inline constexpr RequestBit SaveEepromRange = 0x2000000;
}  // namespace Req

// Bits of CapabilityWord.
namespace Capability {
inline constexpr std::uint16_t Password = 0x01;
inline constexpr std::uint16_t ParameterChecksum = 0x02;
inline constexpr std::uint16_t SerialNumber = 0x04;
inline constexpr std::uint16_t ValueTexts = 0x08;
inline constexpr std::uint16_t Sdo20Objects = 0x10;
inline constexpr std::uint16_t ExtendedDescription = 0x20;
inline constexpr std::uint16_t TesterDescriptions = 0x40;
inline constexpr std::uint16_t CustomerProtocol = 0xA0;  // both bits
}  // namespace Capability

// Engine state (-12 starts a connection, 6 is idle).
inline constexpr std::int32_t kStateStartConnection = -12;
inline constexpr std::int32_t kStateIdle = 6;
extern std::atomic<std::int32_t> ConnectionState;

// What the engine serves and what was asked for. Written by the window
// commands and the engine on the user-interface thread; the reply hooks read
// CurrentOperation on the receive thread.
extern std::atomic<OperationCode> CurrentOperation;
extern std::atomic<std::uint32_t> PendingRequests;

// The controller has been identified; every window command tests it.
extern std::atomic<std::uint8_t> ControllerConnected;
// The connected controller speaks the SDO dialect.
extern std::atomic<std::uint8_t> SdoSession;

// Flags of the last reply: written by the reply processor on the receive
// thread (ReplyReceived last, with release), read by the engine.
extern std::atomic<std::uint8_t> ReplyReceived;
extern std::atomic<std::uint8_t> ReplyNegative;
extern std::atomic<std::uint8_t> AbortEnabled;
extern std::atomic<std::uint8_t> AbortSeen;
// Position of the last abort code in SdoAbortTexts, 90 for a code not there,
// -1 when no abort is waiting to be shown.
extern std::atomic<std::int32_t> AbortTextIndex;
inline constexpr std::int32_t kNoAbortText = -1;
inline constexpr std::int32_t kUnknownAbortText = 90;

// Engine counters and time-outs (user-interface thread), in engine calls.
extern std::int32_t TickCount;
extern std::atomic<std::int32_t> CallsPer100ms;
extern std::int32_t ReplyTimeoutTicks;  // 40 at start
extern std::int32_t IdlePollTicks;      // 200 at start
extern std::int32_t LongWaitTicks;      // 800 at start
extern std::uint8_t SavedState;
extern std::uint8_t TimeoutCount;
extern std::uint16_t ResumeOperation;
extern std::uint8_t AlarmPollCountdown;
extern std::int32_t SequenceIndex;
extern std::uint8_t BlinkPhase;
extern std::uint16_t HundredMsCount;
extern std::uint16_t StripHoverCount;

// The node chosen in the node dialog (0 = none) and its sub-node.
extern std::uint8_t SelectedNode;
extern std::uint8_t SelectedSubNode;

// The controller's addressing and identity.
extern std::atomic<std::uint8_t> NodeCode;
extern std::atomic<std::uint8_t> ControllerAddress;
extern std::atomic<std::uint32_t> SdoRequestId;
extern std::atomic<std::uint32_t> SdoResponseId;
extern std::atomic<std::uint16_t> ControllerRelease;
extern std::atomic<std::uint16_t> CapabilityWord;
// The controller speaks the newer dialect (objects 0x32nn/0x33nn).
extern std::atomic<std::uint8_t> Sdo20Protocol;
// The two words answering the controller's access challenge (reply processor).
extern std::array<std::atomic<std::uint16_t>, 2> HandshakeAnswer;
extern std::string LastControllerName;

// Lists read completely.
extern std::atomic<std::uint8_t> ParametersLoaded;
extern std::atomic<std::uint8_t> TesterLoaded;
extern std::atomic<std::uint8_t> PdoListRead;
extern std::array<std::uint8_t, 15> MenuPresent;

// Cells of the EEPROM and RAM windows: the windows write addresses and values
// to send, the reply processor writes the values read (receive thread).
extern std::atomic<std::uint32_t> EepCellAddress;
extern std::atomic<std::uint32_t> EepCellValue;
extern std::array<std::atomic<std::uint32_t>, 2> RamCellAddress;  // both 0xFF00 at program start
extern std::array<std::atomic<std::uint32_t>, 2> RamCellValue;

// The access command has been answered in this connection.
extern std::uint8_t PasswordSent;
// ForceRemoteProt as it was when the connection started (Stop puts it back).
extern std::uint8_t SavedForceRemoteProt;

// Reply hooks of the tuning windows and the remote calibration menu: set when
// the window is first opened, never cleared; the reply processor (receive
// thread) offers replies to a window while its hook is on.
extern std::atomic<std::uint8_t> MotorAcqHookOn;
extern std::atomic<std::uint8_t> SensAcqHookOn;
extern std::atomic<std::uint8_t> RMenuHookOn;
extern std::atomic<std::uint8_t> TorqueMapHookOn;

// The adapter has been restarted once for the CAN module (CanControl) or the
// trace replay.
extern std::uint8_t AdapterReinitDone;

// What CanFrontEnd::CommunicationError clears of the connection (the remote
// protocol's frame state is cleared by that protocol's own reset).
void ResetConnectionVariables();

// Program-start values of everything above (tests).
void ResetEngineStateForTesting();
