/*
 * Defines the connection engine's shared variables with their program-start values, and two
 * resets. ResetConnectionVariables clears only what one connection leaves behind: the operation in
 * hand, the pending requests, the connected flag, the current parameter and tester records, and
 * the remote protocol's unfinished exchange. ResetEngineStateForTesting sets the state back to
 * -12, runs that reset, and then restores every other variable defined here to its initial value.
 * Its list has to follow the definitions, because a variable it misses keeps its value from one
 * test into the next.
 */
#include "core/engine/engine_state.h"

#include "core/engine/engine_records.h"
#include "core/remote/remote_transport.h"

// Starts at -12 rather than the idle 6, so the engine's first tick begins a connection.
std::atomic<std::int32_t> ConnectionState{kStateStartConnection};
std::atomic<OperationCode> CurrentOperation{Op::None};
std::atomic<std::uint32_t> PendingRequests{0};
std::atomic<std::uint8_t> ControllerConnected{0};
std::atomic<std::uint8_t> SdoSession{0};

std::atomic<std::uint8_t> ReplyReceived{0};
std::atomic<std::uint8_t> ReplyNegative{0};
std::atomic<std::uint8_t> AbortEnabled{0};
std::atomic<std::uint8_t> AbortSeen{0};
// Stays -1 until the reply processor records an abort code.
std::atomic<std::int32_t> AbortTextIndex{kNoAbortText};

std::int32_t TickCount = 0;
std::atomic<std::int32_t> CallsPer100ms{0};
// These limits count engine calls, not milliseconds: TimedOut holds once TickCount reaches 40, and
// Send puts TickCount back to 0.
std::int32_t ReplyTimeoutTicks = 40;
std::int32_t IdlePollTicks = 200;
std::int32_t LongWaitTicks = 800;
std::uint8_t SavedState = 0;
std::uint8_t TimeoutCount = 0;
std::uint16_t ResumeOperation = 0;
std::uint8_t AlarmPollCountdown = 0;
std::int32_t SequenceIndex = 0;
std::uint8_t BlinkPhase = 0;
std::uint16_t HundredMsCount = 0;
std::uint16_t StripHoverCount = 0;

std::uint8_t SelectedNode = 0;
std::uint8_t SelectedSubNode = 0;
std::atomic<std::uint8_t> NodeCode{0};
std::atomic<std::uint8_t> ControllerAddress{0};
std::atomic<std::uint32_t> SdoRequestId{0};
std::atomic<std::uint32_t> SdoResponseId{0};
std::atomic<std::uint16_t> ControllerRelease{0};
std::atomic<std::uint16_t> CapabilityWord{0};
std::atomic<std::uint8_t> Sdo20Protocol{0};
std::array<std::atomic<std::uint16_t>, 2> HandshakeAnswer{};
std::string LastControllerName;

std::atomic<std::uint8_t> ParametersLoaded{0};
std::atomic<std::uint8_t> TesterLoaded{0};
std::atomic<std::uint8_t> PdoListRead{0};
std::array<std::uint8_t, 15> MenuPresent{};

std::atomic<std::uint32_t> EepCellAddress{0};
std::atomic<std::uint32_t> EepCellValue{0};
// Both RAM cell addresses start at 0xFF00, not 0, and the test reset restores that value.
std::array<std::atomic<std::uint32_t>, 2> RamCellAddress{0xFF00, 0xFF00};
std::array<std::atomic<std::uint32_t>, 2> RamCellValue{};

std::uint8_t PasswordSent = 0;
std::uint8_t SavedForceRemoteProt = 0;

std::atomic<std::uint8_t> MotorAcqHookOn{0};
std::atomic<std::uint8_t> SensAcqHookOn{0};
std::atomic<std::uint8_t> RMenuHookOn{0};
std::atomic<std::uint8_t> TorqueMapHookOn{0};

std::uint8_t AdapterReinitDone = 0;

// Leaves ConnectionState, the controller's identity, the loaded-list flags and the time-outs as
// they are. Clearing ControllerConnected closes every gate that tests it until the controller is
// identified again.
void ResetConnectionVariables() {
  CurrentOperation.store(Op::None);
  PendingRequests.store(0);
  ControllerConnected.store(0);
  // kNoRecord leaves no parameter or tester record current once the connection has ended.
  CurrentParameter.store(kNoRecord);
  CurrentTesterItem.store(kNoRecord);
  // A message of the remote protocol cut short by the end of the connection
  // must not go out when a ready frame comes later.
  remote::EndExchange();
}

// ConnectionState is set first, and the connection reset then covers the operation, requests,
// connected flag and current records, so those are not listed again below.
void ResetEngineStateForTesting() {
  ConnectionState.store(kStateStartConnection);
  ResetConnectionVariables();
  SdoSession.store(0);
  ReplyReceived.store(0);
  ReplyNegative.store(0);
  AbortEnabled.store(0);
  AbortSeen.store(0);
  AbortTextIndex.store(kNoAbortText);
  TickCount = 0;
  CallsPer100ms.store(0);
  ReplyTimeoutTicks = 40;
  IdlePollTicks = 200;
  LongWaitTicks = 800;
  SavedState = TimeoutCount = AlarmPollCountdown = BlinkPhase = 0;
  ResumeOperation = 0;
  SequenceIndex = 0;
  HundredMsCount = StripHoverCount = 0;
  SelectedNode = SelectedSubNode = 0;
  NodeCode.store(0);
  ControllerAddress.store(0);
  SdoRequestId.store(0);
  SdoResponseId.store(0);
  ControllerRelease.store(0);
  CapabilityWord.store(0);
  Sdo20Protocol.store(0);
  for (auto& w : HandshakeAnswer) w.store(0);
  EepCellAddress.store(0);
  EepCellValue.store(0);
  for (auto& w : RamCellAddress) w.store(0xFF00);
  for (auto& w : RamCellValue) w.store(0);
  LastControllerName.clear();
  ParametersLoaded.store(0);
  TesterLoaded.store(0);
  PdoListRead.store(0);
  MenuPresent.fill(0);
  PasswordSent = SavedForceRemoteProt = 0;
  MotorAcqHookOn.store(0);
  SensAcqHookOn.store(0);
  RMenuHookOn.store(0);
  TorqueMapHookOn.store(0);
  AdapterReinitDone = 0;
}
