#include "sim/remote_commands.h"

#include "sim/remote_diagnostics.h"
#include "sim/remote_extended.h"
#include "sim/remote_parameters.h"

namespace sim {

// A new group adds one line here.
std::vector<std::unique_ptr<RemoteCommands>> MakeRemoteCommandGroups() {
  std::vector<std::unique_ptr<RemoteCommands>> groups;
  groups.push_back(MakeRemoteDiagnostics());
  groups.push_back(MakeRemoteExtendedCommands());
  groups.push_back(MakeRemoteParameterCommands());
  return groups;
}

}  // namespace sim
