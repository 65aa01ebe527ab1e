// The main window's three remote-protocol timers and its idle step run the
// remote protocol.

#include "core/engine/engine_state.h"
#include "core/remote/remote_transport.h"
#include "core/windows/main_form.h"
#include "foundation/config_file.h"

void TMainForm::TxTimerTimer() { remote::TxTimerTick(); }

void TMainForm::RxTimer1Timer() { remote::RxTimer1Tick(); }

void TMainForm::OutTimerTimer() { remote::OutTimerTick(); }

// The remote protocol also runs for a controller handed over because it did
// not answer in the SDO dialect, without ForceRemoteProt.
void TMainForm::GoIdle() {
  const bool remoteRuns = Config.ForceRemoteProt != 0 || (ControllerConnected.load() && !SdoSession.load());
  remote::GoIdle(remoteRuns);
}

void TMainForm::MkMsg(const std::string& payload) { ::MkMsg(payload); }
