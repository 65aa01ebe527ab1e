#pragma once
// A group of commands the simulated controller's remote side answers besides
// the session's own (log-in, name, status, alarm text, "O", "s"): parameters,
// diagnostics, extended descriptions ... Each group keeps what it was told in
// a session and answers from the controller file. Runs under the node's lock.
// Qt-free.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/service.h"

namespace sim {

class RemoteCommands {
 public:
  virtual ~RemoteCommands() = default;
  // The reply's data (hexadecimal digits or a packed text, without the head)
  // for `payload` (payload[0] is the command), or nullopt when the command is
  // not this group's; the service then answers "not available".
  virtual std::optional<std::string> Answer(NodeContext& node, const std::string& payload) = 0;
  // The goodbye frame ended the session.
  virtual void EndSession(NodeContext& /*node*/) {}
};

// Every group, in the order they are asked (remote_commands.cpp).
std::vector<std::unique_ptr<RemoteCommands>> MakeRemoteCommandGroups();

}  // namespace sim
