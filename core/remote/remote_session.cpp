/*
 * Runs the remote protocol conversation. HandleReply calls the handler registered for RemoteState,
 * or one that ends the current operation when none is registered. Each handler usually sends one
 * message through Send, which also sets the state for the next reply. The built-in states and
 * every operation unit's installer are registered on the first reply. The idle state takes the
 * first pending request bit in kDispatch order, then either sends that operation's first message
 * or polls status with "5". Operations register a start and an optional taken callback in a
 * 64-entry table indexed by operation code.
 */
#include "core/remote/remote_session.h"

#include <array>

#include "core/access/access_rules.h"
#include "core/engine/connection_engine.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "core/engine/window_ports.h"
#include "core/remote/remote_cursor.h"
#include "core/remote/remote_extended_ops.h"
#include "core/remote/remote_hex.h"
#include "core/remote/remote_hooks.h"
#include "core/remote/remote_parameters.h"
#include "core/remote/remote_transport.h"
#include "core/engine/main_globals.h"
#include "foundation/language_texts.h"
#include "foundation/name_tables.h"

// Starts at 0, so the first reply is read as the answer to the log-in text.
std::int8_t RemoteState = 0;
std::uint8_t RemoteIdleCount = 0;
std::string RemoteSavedTx;
std::uint8_t RemoteSavedState = 0;
std::uint32_t HourMeter2Value = 0;

namespace remote {

namespace {

using namespace remote::hooks;

// A null start means the operation is not served. Its request bit then stays pending, and the idle
// state never calls it.
struct Operation {
  OperationStart start = nullptr;
  OperationStart taken = nullptr;
};

// Both tables are indexed directly by number. RegisterState and RegisterOperation ignore numbers
// outside 0..63.
std::array<StateHandler, kRemoteStateCount> g_states{};
std::array<Operation, 64> g_operations{};




// The idle state's dispatch order: request bit, operation (0: dropped).
struct Dispatch {
  RequestBit bit;
  OperationCode op;
};
constexpr Dispatch kDispatch[] = {
    {Req::ReceiveParExt, Op::ReceiveParExt},
    {Req::ReceiveAllExt, Op::ReceiveAllExt},
    {Req::ReadParameterList, Op::ReadParameterList},
    {Req::EndParameterEditing, Op::EndParameterEditing},
    {Req::ReadTesterList, Op::ReadTesterList},
    {Req::TesterLiveValues, Op::TesterLiveValues},
    {Req::ReadLogbook, Op::ReadLogbook},
    {Req::AcceleratorRange, Op::AcceleratorRange},
    {Req::MotorData, Op::MotorData},
    {Req::RamCells, Op::RamCells},
    {Req::ClearLogbook, Op::ClearLogbook},
    {Req::EepromCell, Op::EepromCell},
    {Req::ReadHourMeter2, Op::ReadHourMeter2},
    {Req::WriteHourMeter2, Op::WriteHourMeter2},
    {Req::ReadParameterChecksum, Op::ReadParameterChecksum},
    {Req::ReadSerialNumber, Op::ReadSerialNumber},
    {Req::SendStoredPassword, Op::None},
};

// Takes the first pending bit in dispatch order. A bit whose operation is not
// built into this program yet stays pending.
void TakeRequest() {
  if (CurrentOperation.load() != Op::None) return;
  for (const Dispatch& d : kDispatch) {
    if (!(PendingRequests.load() & d.bit)) continue;
    // A bit whose operation is not registered is skipped, and the loop goes on to later bits. A
    // bit mapped to Op::None is cleared without starting anything.
    if (d.op != Op::None && !OperationServed(d.op)) continue;
    PendingRequests.fetch_and(~d.bit);
    if (d.op == Op::None) return;
    CurrentOperation.store(d.op);
    if (OperationStart taken = g_operations[d.op].taken) taken();
    return;
  }
}

void ShowNodeConnected() {
  if (Asked(Engine().CanOpenMode))
    Fire(Engine().NodeConLabel, std::to_string(SelectedNode));
  else
    Fire(Engine().NodeConLabel, std::to_string(SelectedNode) + " . " + std::to_string(SelectedSubNode));
}

// State 0: the reply to the log-in text.
void StateLogin() {
  // The reply is accepted only if its first byte is 255 and the whole reply text is at least 19
  // characters long.
  if (ReplyByte(0) != 255 || ReplyLength() < 19) {
    // Refused: the next OutTimer tick reports another protocol and disconnects.
    Fire(Window().OutTimer, true);
    RemoteTimeoutCount = 7;
    return;
  }
  const std::int32_t voltage = ReplyByte(1);
  // The nominal current is big-endian over bytes 2 and 3. For example, bytes 0x01 and 0x2C give
  // 1*256 + 44 = 300 A.
  const std::int32_t current = ReplyByte(2) * 256 + ReplyByte(3);
  VoltageScale.store(ReplyByte(4));
  CurrentScale.store(ReplyByte(5));
  NominalVoltage.store(voltage);
  NominalCurrent.store(current);
  ControllerConnected.store(1);
  Fire(Engine().ConLabel, Language(TxtConnected) + " REMOTE PROTOCOL");
  Fire(Engine().SetLamp, Lamp::Green);
  Fire(Engine().BatLabel, std::to_string(voltage) + " V");
  Fire(Engine().ILabel, std::to_string(current) + " A");
  ShowNodeConnected();
  Send("1", kRemoteName);
}

// State 1: waiting for the key to be switched off after an EEPROM clear.
void StateKeyOff() {
  ControllerConnected.store(0);
  Fire(Engine().ConLabel, Language(TxtWaitingKeyOff));
  SendLogin(kRemoteKeyOff);
}

// State 2: the controller's name; another name drops what belonged to the old one.
void StateName() {
  const std::string name = ReplyPackedText();
  // A different name resets the loaded parameters, the tester data and the alarm table before the
  // new name is stored.
  if (name != engine::ControllerName) {
    Fire(Window().SelectTroubleFile, name);
    ParametersLoaded.store(0);
    if (!Asked(Engine().ParameterFileLoaded)) Fire(Engine().ClearCommLabel);
    CancellaParametri();
    CancellaTester();
    ports::Alarm().AzzeraTabella();
  }
  engine::ControllerName = name;
  Fire(Engine().NameLabel, name);
  Send("5", kRemoteIdle);
}

void ShowAlarm(const std::string& text) { Fire(Engine().AlarmText, text); }

// The reply to "5" while no operation is current.
void StatusReply() {
  if (ParametersLoaded.load()) Fire(Engine().OkPulsanti, true);
  Fire(Engine().OkPulsanti, false);
  const std::int32_t alarm = ReplyByte(0);
  // A reply of exactly 10 characters carrying the profile's not-available code also forces the
  // hour meter to 0 and a new log-in.
  const bool notAvailable = ReplyLength() == 10 && alarm == Access.Profile.NotAvailableCode;
  const std::int32_t hours = notAvailable ? 0 : ReplyByte(1) * 256 + ReplyByte(2);
  CurrentAlarmCode.store(alarm);
  HourMeter.store(hours);
  Fire(Engine().HLabel, std::to_string(hours) + " h");
  Fire(Window().TrbButtonVisible, alarm >= 1 && Asked(Window().FindAlarmHelp, alarm));
  // StateIdle sets the count to 10 while an operation is current. Once EndOperation returns to
  // idle, the next poll raises it to 11 and a log-in is sent. So every operation is followed by a
  // fresh log-in.
  if (RemoteIdleCount >= 10 || notAvailable) {
    RemoteIdleCount = 0;
    SendLogin(kRemoteLogin);
    return;
  }
  // Codes 160 and above ask the controller for the text. Codes 100..159 send an empty message.
  // Codes 1..99 come from AlarmNameTable, and 0 clears the alarm text.
  if (alarm >= 160) {
    Send("6", kRemoteAlarmText);
  } else if (alarm >= 100) {
    Send("", kRemoteIdle);  // codes without a name: an empty message
  } else {
    ShowAlarm(alarm == 0 ? std::string() : TogliVuoti(AlarmNameTable[static_cast<std::size_t>(alarm)]));
    Send("5", kRemoteIdle);
  }
}

// State 3: the idle state.
void StateIdle() {
  // Runs before TakeRequest, so a value owed from an interrupted enumeration walk becomes the
  // current operation ahead of any pending request.
  PutBackUnfinishedWalk();
  const std::uint32_t pending = PendingRequests.load();
  if (CurrentOperation.load() == Op::None && pending != 0) TakeRequest();
  const OperationCode op = CurrentOperation.load();
  if (op != Op::None)
    RemoteIdleCount = 10;
  else if (RemoteIdleCount < 255)
    ++RemoteIdleCount;
  // An operation that is current but has no registered start falls through to the status poll
  // instead of calling a null pointer.
  if (op != Op::None && OperationServed(op))
    g_operations[op].start();
  else
    StatusReply();
}

// State 4: the text of an alarm code of 160 or more.
void StateAlarmText() {
  ShowAlarm(ReplyPackedText());
  Send("5", kRemoteIdle);
}

// State 18: the reply to "O" at the end of parameter editing.
void StateEndEditing() { EndOperation(); }

// State 19: the parked request goes, whatever the reply to "O" was.
void StateParked() { Send(RemoteSavedTx, static_cast<std::int8_t>(RemoteSavedState)); }

// A state no unit of this program serves: back to idle rather than silence.
void StateUnknown() { EndOperation(); }

void InstallBuiltInStates() {
  // Registration of the idle state marks the install as done. ResetSessionForTesting clears
  // g_states, so the next call installs everything again.
  if (g_states[kRemoteIdle]) return;
  RegisterState(kRemoteLogin, &StateLogin);
  RegisterState(kRemoteKeyOff, &StateKeyOff);
  RegisterState(kRemoteName, &StateName);
  RegisterState(kRemoteIdle, &StateIdle);
  RegisterState(kRemoteAlarmText, &StateAlarmText);
  RegisterState(kRemoteEndEditing, &StateEndEditing);
  RegisterState(kRemoteParked, &StateParked);
  InstallIdentityOperations();
  InstallTesterOperations();
  InstallLogbookOperations();
  InstallMemoryOperations();
  InstallAcceleratorAndMotorOperations();
  InstallDefaultTableDownload();
  InstallExtendedOperations();
  InstallParameterOperations();
}

}  // namespace

void RegisterState(std::int32_t state, StateHandler handler) {
  // Registering the same state twice keeps only the later handler.
  if (state >= 0 && state < kRemoteStateCount) g_states[static_cast<std::size_t>(state)] = handler;
}

void RegisterOperation(std::uint16_t op, OperationStart start, OperationStart taken) {
  if (op < g_operations.size()) g_operations[op] = {start, taken};
}

bool OperationServed(std::uint16_t op) { return op < g_operations.size() && g_operations[op].start != nullptr; }

void HandleReply() {
  InstallBuiltInStates();
  const std::int32_t state = RemoteState;
  // A negative state or an empty slot both lead to StateUnknown, which returns to idle.
  StateHandler handler = state >= 0 && state < kRemoteStateCount ? g_states[static_cast<std::size_t>(state)] : nullptr;
  (handler ? handler : &StateUnknown)();
}

// Byte k sits at two hex digits per byte from RemoteRxPos. For example, k = 3 reads the characters
// at RemoteRxPos + 6 and + 7.
std::uint8_t ReplyByte(int k) { return HexByteAt(RemoteRxFrame, RemoteRxPos + 2 * k); }

std::string ReplyPackedText() { return TogliVuoti(UnpackName6(RemoteRxFrame, RemoteRxPos)); }

std::size_t ReplyLength() { return RemoteRxFrame.size(); }

std::string HexArg(std::uint32_t value) {
  std::string text;
  AppendHexByte(text, value);
  return text;
}

void Send(const std::string& payload, std::int8_t nextState) {
  MkMsg(payload);
  RemoteState = nextState;
}

// Only one request can be parked at a time. A second call before state 19 runs overwrites
// RemoteSavedTx and RemoteSavedState.
void SendAfterO(const std::string& payload, std::int8_t nextState) {
  RemoteSavedTx = payload;
  RemoteSavedState = static_cast<std::uint8_t>(nextState);
  Send("O", kRemoteParked);
}

// Clearing the operation before sending "5" lets the next idle reply take a new request.
void EndOperation() {
  CurrentOperation.store(Op::None);
  Send("5", kRemoteIdle);
}

void SendLogin(std::int8_t nextState) { Send(Access.CurrentAccessText, nextState); }

// The tables are emptied before ResetParameterOperationsForTesting and InstallBuiltInStates. This
// way the install guard sees no idle state and registers every state and operation again.
void ResetSessionForTesting() {
  RemoteState = 0;
  RemoteIdleCount = 0;
  RemoteSavedTx.clear();
  RemoteSavedState = 0;
  HourMeter2Value = 0;
  ResetCursor();
  g_operations.fill({});
  g_states.fill(nullptr);
  ResetParameterOperationsForTesting();
  InstallBuiltInStates();
}

}  // namespace remote
