#include "sim/remote_commands.h"

namespace sim {

// A new group adds one line here.
std::vector<std::unique_ptr<RemoteCommands>> MakeRemoteCommandGroups() {
  std::vector<std::unique_ptr<RemoteCommands>> groups;
  return groups;
}

}  // namespace sim
