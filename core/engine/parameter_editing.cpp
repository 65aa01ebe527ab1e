/*
 * Holds the parameter window's editing globals at their program-start values, plus the paredit
 * steps that post work to the engine. Those steps set CurrentOperation or PendingRequests, move
 * CurrentParameter, or record what a refused write puts back. ResetParameterEditingForTesting
 * restores the same initial values the definitions give.
 */
#include "core/engine/parameter_editing.h"

#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"

std::int32_t SelectedParam = kNoRecord;
std::int32_t EditedParam = kNoRecord;
std::uint8_t EditedValueByte = 0;
std::uint8_t ValueChanged = 0;
std::uint8_t AcquireActive = 0;
std::uint8_t AcquireRemote = 0;
std::uint8_t EditLocked = 0;
std::uint8_t GridReady = 1;
std::int32_t ComboFetchRow = 0;
std::uint8_t RepeatStepCount = 0;
std::uint8_t RepeatUp = 0;
std::int32_t SavedMenu = 0;
std::int32_t SavedRow = 0;
std::uint32_t SavedValue = 0;
std::int32_t SavedTableIndex = -1;
std::int32_t SavedTableValue = 0;
std::int32_t NameClickRow = 0;
std::uint8_t ReceiveFromCache = 0;

namespace paredit {

// This is a plain store, not an OR, so every other pending request bit is cleared at the same
// moment.
void AskParameterList() { PendingRequests.store(Req::ReadParameterList); }

void AskWrite(std::int32_t index) {
  CurrentParameter.store(index);
  // Without a connected controller only CurrentParameter moves and the current operation is left
  // unchanged.
  if (ControllerConnected.load()) CurrentOperation.store(Op::WriteParameter);
}

void AskStore() { CurrentOperation.store(Op::StoreParameters); }

void AbandonReception() {
  ParametersLoaded.store(0);
  // Left at 1, the idle state would start the abandoned read again.
  if (CurrentOperation.load() == Op::ReadParameterList) CurrentOperation.store(Op::None);
  const std::int32_t state = ConnectionState.load();
  // While the connection is being made there is no reception to abandon:
  // forcing idle would skip the handshake and the identification.
  const bool connecting = state < kStateIdle || state == 161 || state == 162 || state == 255 ||
                          (state >= 244 && state <= 251 && state != 249) ||
                          ((state == 249 || state == 254) && !ControllerConnected.load());
  if (connecting) {
    // Only the list-read bit is cleared; ConnectionState and the other pending bits stay as they
    // are, so the connection sequence carries on.
    PendingRequests.fetch_and(~Req::ReadParameterList);
    return;
  }
  ConnectionState.store(kStateIdle);
}

void AskEndOfEditing() {
  if (CurrentOperation.load() != Op::StoreParameters) PendingRequests.fetch_or(Req::EndParameterEditing);
}

void SaveEditedRow(std::int32_t menu, std::int32_t row, std::uint32_t value) {
  SavedMenu = menu;
  SavedRow = row;
  SavedValue = value;
  // A row change resets the table index to -1, so for a table element SaveEditedElement has to be
  // called after SaveEditedRow, not before.
  SavedTableIndex = -1;
}

void SaveEditedElement(std::int32_t index, std::int32_t oldValue) {
  SavedTableIndex = index;
  SavedTableValue = oldValue;
}

}  // namespace paredit

void ResetParameterEditingForTesting() {
  SelectedParam = EditedParam = kNoRecord;
  EditedValueByte = ValueChanged = AcquireActive = AcquireRemote = EditLocked = 0;
  GridReady = 1;
  ComboFetchRow = 0;
  RepeatStepCount = RepeatUp = 0;
  SavedMenu = SavedRow = 0;
  SavedValue = 0;
  SavedTableIndex = -1;
  SavedTableValue = 0;
  NameClickRow = 0;
  ReceiveFromCache = 0;
}
