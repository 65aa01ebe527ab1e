#pragma once
// The remote protocol's conversation: every reply that passes the frame check
// is handled by the state RemoteState names, and nearly every handling ends
// with one new message (MkMsg). Here: log-in, identification, the idle state
// with its status poll and its choice of the next operation, the parked
// request, and the table the operations register into. Each operation (its
// first message and its states) lives in a unit of its own and registers with
// RegisterState/RegisterOperation; the core never needs editing for a new
// one. Qt-free.

#include <cstdint>
#include <string>

// The state that handles the next reply (0-60).
extern std::int8_t RemoteState;
// Idle status polls since the last identification; 10 after an operation.
extern std::uint8_t RemoteIdleCount;
// A request parked while an "O" goes first, and the state of its reply.
extern std::string RemoteSavedTx;
extern std::uint8_t RemoteSavedState;
// The second hour meter (0..99999) read or to be written.
extern std::uint32_t HourMeter2Value;

namespace remote {

// States the idle state and the operations use.
inline constexpr std::int8_t kRemoteLogin = 0;
inline constexpr std::int8_t kRemoteKeyOff = 1;
inline constexpr std::int8_t kRemoteName = 2;
inline constexpr std::int8_t kRemoteIdle = 3;
inline constexpr std::int8_t kRemoteAlarmText = 4;
inline constexpr std::int8_t kRemoteEndEditing = 18;
inline constexpr std::int8_t kRemoteParked = 19;
inline constexpr int kRemoteStateCount = 64;

using StateHandler = void (*)();
void RegisterState(std::int32_t state, StateHandler handler);
// An operation's first message (sent from the idle state); `taken`, when
// given, runs as its request bit is taken (the windows' controls it enables).
using OperationStart = void (*)();
void RegisterOperation(std::uint16_t op, OperationStart start, OperationStart taken = nullptr);
bool OperationServed(std::uint16_t op);

// The current state handles the reply in RemoteRxFrame (RemoteRxPos at the
// first data character).
void HandleReply();

// Data byte k of the reply (two hexadecimal digits at RemoteRxPos + 2k;
// 0 past the end) and the packed text from RemoteRxPos, leading blanks removed.
std::uint8_t ReplyByte(int k);
std::string ReplyPackedText();
// Characters of the whole reply text.
std::size_t ReplyLength();

// One byte as a message argument, "RR", "MM" ...
std::string HexArg(std::uint32_t value);

// The next message and the state that handles its reply.
void Send(const std::string& payload, std::int8_t nextState);
// The same after an "O" (state 19 sends the parked request).
void SendAfterO(const std::string& payload, std::int8_t nextState);
// CurrentOperation 0 and the status poll "5" (state 3).
void EndOperation();
// The log-in text of the current access level, and the log-in itself.
void SendLogin(std::int8_t nextState);

// The operations of this unit's neighbours that need no other window: serial
// number, parameter checksum and the second hour meter.
void InstallIdentityOperations();
// The tester item list and live values; the alarm logbook and its clearing.
void InstallTesterOperations();
void InstallLogbookOperations();
// The RAM and EEPROM cells, the accelerator range and motor data.
void InstallMemoryOperations();
void InstallAcceleratorAndMotorOperations();
// The default table's layout and words.
void InstallDefaultTableDownload();

// Program-start state (tests); the built-in states and operations stay.
void ResetSessionForTesting();

}  // namespace remote
