#pragma once
// The parameter window's editing state that the connection engine reads, and
// the small steps by which the window asks the engine for its operations.
// Records are named by their position in ParameterList (kNoRecord = none),
// like CurrentParameter.
//
// Threads: all of it is set by the parameter window and its value dialogs and
// read by the engine (and the remote protocol), all on the user-interface
// thread; the receive thread never touches it, so nothing here is atomic.

#include <cstdint>

// Remote protocol: record of the row being edited; also the record the battery
// acquisition window works on.
extern std::int32_t SelectedParam;
// Record whose value is to be written or acquired.
extern std::int32_t EditedParam;
// Remote protocol: raw value byte to send for EditedParam; a value was changed.
extern std::uint8_t EditedValueByte;
extern std::uint8_t ValueChanged;
// An acquisition window keeps rewriting EditedParam (operation 8 stays current).
extern std::uint8_t AcquireActive;
// Remote protocol: the acquisition refreshes its value instead of writing it.
extern std::uint8_t AcquireRemote;
// A battery or acquisition window opened from a row is open: no grid editing.
extern std::uint8_t EditLocked;
// Remote protocol: no combo box waits for its texts (1 at start).
extern std::uint8_t GridReady;
// Remote protocol: grid row whose combo box waits for its texts.
extern std::int32_t ComboFetchRow;
// Auto-repeat: ticks done with step 1 (0-15) and whether a plus button is held.
extern std::uint8_t RepeatStepCount;
extern std::uint8_t RepeatUp;
// Menu, row and value of the record taken at the last +/-, acquire, table,
// numeric-dialog or table-dialog change: what a refused write puts back.
extern std::int32_t SavedMenu;
extern std::int32_t SavedRow;
extern std::uint32_t SavedValue;
// For a table element: its index (-1 = not a table change) and old value.
extern std::int32_t SavedTableIndex;
extern std::int32_t SavedTableValue;
// Row of the last name cell clicked.
extern std::int32_t NameClickRow;
// The last Receive came from the Receive Cache button.
extern std::uint8_t ReceiveFromCache;

namespace paredit {

// Receive: the parameter list read asked for; every other pending request is
// dropped (PendingRequests = the list-read bit).
void AskParameterList();
// A write of record `index` of ParameterList (the window has changed its
// Value already): CurrentParameter = index, operation 8 when connected.
void AskWrite(std::int32_t index);
// Store: operation 9.
void AskStore();
// Close while the engine is busy: the reception is abandoned and the engine
// put back to idle. A list read (operation 1) is dropped so that the idle
// state does not restart it; other operations keep their code. While the
// connection is being made only the list request is dropped.
void AbandonReception();
// Close: the don't-save request, unless a store runs.
void AskEndOfEditing();
// The saved row of a change (SavedMenu/SavedRow/SavedValue), and for a table
// element its index and old value.
void SaveEditedRow(std::int32_t menu, std::int32_t row, std::uint32_t value);
void SaveEditedElement(std::int32_t index, std::int32_t oldValue);

}  // namespace paredit

// Program-start values (tests).
void ResetParameterEditingForTesting();
