#pragma once
// The controller side of the remote ASCII protocol: a reset frame ends the
// session, an open frame with the node's address is answered by one ready
// frame, and each message of five segments that passes its check is answered
// by a reply of five segments (":", length, two head characters, data,
// checksum, ";"). A message that fails the check gets no answer. Runs under
// the node's lock like every service. Qt-free.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/remote_commands.h"
#include "sim/service.h"

namespace sim {

class RemoteService final : public Service {
 public:
  void OnFrame(NodeContext& node, const CanFrame& frame, std::uint32_t bitRate) override;
  void EndSession(NodeContext& node) override;

  // The 16 characters of `text` (blank-padded or cut) packed into 12 bytes as
  // the PC unpacks them; "Y" and "Z" go as codes 60 and 61, so no byte is ";".
  static std::string PackName16(const std::string& text);
  // ":" + two length digits + body + two checksum digits + ";".
  static std::string FrameText(const std::string& body);

 private:
  void TakeSegment(NodeContext& node, const CanFrame& frame, std::uint32_t bitRate);
  void TakeMessage(NodeContext& node, std::uint32_t bitRate);
  std::string Data(NodeContext& node, const std::string& payload);
  void SendReply(NodeContext& node, const std::string& body, std::uint32_t bitRate);

  // After "s" (EEPROM clear) the controller restarts: it answers until this
  // time, then falls silent until the next session.
  std::optional<Clock::time_point> silentFrom_;
  // The command groups besides the session's own, asked in turn.
  std::vector<std::unique_ptr<RemoteCommands>> groups_ = MakeRemoteCommandGroups();
  bool open_ = false;
  bool loggedIn_ = false;
  bool broken_ = false;  // a segment went missing: the message is dropped
  int nextSegment_ = 0;
  std::string message_;
};

}  // namespace sim
