/*
 * Turns the parameter window's Receive, Close, Freeze, Store and Restore commands into engine
 * requests, reading the shared engine atomics (SdoSession, CurrentOperation, PendingRequests,
 * ConnectionState). List reads and abandonment go through paredit. After a Receive or an
 * abandonment, the fifteen MenuToReceive flags are set, but only while no file is loaded.
 */
#include "core/engine/param_form_commands.h"

#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/parameter_cache_seams.h"
#include "core/engine/parameter_editing.h"
#include "foundation/config_file.h"
#include "foundation/file_params.h"

std::array<std::uint8_t, 15> MenuToReceive{};
std::uint8_t RestoreRequest = 0;
std::uint8_t RestoreFromStart = 0;

namespace paramcmd {

namespace {
// While a file is loaded this does nothing, so none of the menus is flagged for reading.
void MarkMenusToReceive() {
  if (!FileLoaded) MenuToReceive.fill(1);
}
}  // namespace

bool ReceiveIgnored() {
  return SdoSession.load() && CurrentOperation.load() == Op::ReadParameterList && PendingRequests.load() == 0;
}

void ReceiveDiscardingList() {
  ParametersLoaded.store(0);
  MarkMenusToReceive();
  CancellaParametri();
  paredit::AskParameterList();
}

void ReceiveList() {
  paredit::AskParameterList();
  if (FileLoadedSinceReceive) {
    FileLoadedSinceReceive = 0;
    FileLoaded = 0;
  }
  MarkMenusToReceive();
}

bool CloseAbandonsReception() {
  const std::int32_t state = ConnectionState.load();
  if (state == kStateIdle) return false;
  // With ForceRemoteProt at 1, state 0 counts as a connection not yet started and is not
  // abandoned; any other non-idle state is abandoned.
  return !(Config.ForceRemoteProt == 1 && state == 0);
}

void AbandonReception() {
  paredit::AbandonReception();
  MarkMenusToReceive();
}

bool FreezeAllowed() { return CurrentOperation.load() == Op::None && SdoSession.load() != 0; }

void Restore() {
  CurrentOperation.store(Op::WriteParameter);
  RestoreRequest = 1;
  RestoreFromStart = 1;
}

void Store() {
  if (!SdoSession.load()) {
    auto lock = RecordsLock();
    for (ParameterRecord& r : ParameterList) r.StoredValue = r.Raw[0];
  }
  paredit::AskStore();
}

bool ReceiveCacheAllowed() {
  const auto& valid = ParameterCacheHooks().CacheValid;
  return SdoSession.load() != 0 && valid && valid();
}

void ResetForTesting() {
  MenuToReceive.fill(0);
  RestoreRequest = RestoreFromStart = 0;
}

}  // namespace paramcmd
