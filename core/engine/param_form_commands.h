#pragma once
// The parameter window's command decisions that are not about widgets:
// whether Receive, Close and Freeze act, and what they ask of the engine.
// The window (param_form.*) calls these and then updates its controls.
// User-interface thread only. Qt-free.

#include <array>
#include <cstdint>

// Remote protocol: menus yet to read (1 each after a Receive).
extern std::array<std::uint8_t, 15> MenuToReceive;
// Remote protocol: Restore writes back every parameter whose R0 differs from
// its StoredValue, starting at the first record.
extern std::uint8_t RestoreRequest;
extern std::uint8_t RestoreFromStart;

namespace paramcmd {

// Receive does nothing while an SDO list read runs with nothing else pending.
bool ReceiveIgnored();
// Receive with a loaded list, after OK in the acquisition warning: the list is
// discarded and read anew.
void ReceiveDiscardingList();
// Receive with no list loaded: a file opened since the last Receive is not sent.
void ReceiveList();
// Close: whether a running reception is abandoned (the engine is not idle,
// except a remote connection not yet started).
bool CloseAbandonsReception();
void AbandonReception();
// Freeze acts only while no operation runs, in the SDO dialect.
bool FreezeAllowed();
// Restore (remote protocol).
void Restore();
// Store: operation 9; in the remote protocol every record keeps its R0 as
// its stored value first.
void Store();
// The Receive Cache button may be enabled: SDO dialect and a valid cache.
bool ReceiveCacheAllowed();

void ResetForTesting();

}  // namespace paramcmd
