#pragma once
// The simulated controller's answers to the remote protocol's diagnostics and
// memory commands: tester items ("P", "Q") and their live values ("R"), the
// alarm logbook (0x60, "a") and its clearing ("b"), RAM and EEPROM cells
// ("p", "q", "r"), the accelerator range (0x80-0x83), motor data (0x90-0x93)
// and the default table's layout (0xEC). Data from [remote_diagnostics]
// (sim/remote_diagnostics_config.h); what the PC writes goes into the node's
// RemoteRecord and outlives the session. Qt-free.

#include "sim/remote_commands.h"

namespace sim {

std::unique_ptr<RemoteCommands> MakeRemoteDiagnostics();

}  // namespace sim
