#pragma once
// The parts a simulated node is made of. A node is an identity plus services:
// every service sees every frame the node receives (at the bit rates it
// listens at) and may answer. The SDO server is one such service; what it
// answers comes from SDO handlers (objects with behaviour: the handshake, the
// identifier move, the node scan, ...) and from the object dictionary.
// Everything here runs under the node's lock, on one of its endpoint threads.
// Qt-free.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/can/can_types.h"
#include "sim/controller_config.h"
#include "sim/object_dictionary.h"

namespace sim {

using Clock = std::chrono::steady_clock;

// What a node takes from its customer profile. Never logged or printed.
struct NodeSecrets {
  std::array<std::uint32_t, 6> handshakeKeys{};
  std::array<std::uint8_t, 4> moveMarker{};
  std::string accessWord;
  std::string bootPassword;  // the boot loader's password when its own is ""
  std::uint32_t goodbyeId = 0;  // the profile's remote-protocol request identifier
  // The remote ASCII protocol: the profile's reply identifier, its access
  // texts (log-in texts accepted) and its not-available byte.
  std::uint32_t remoteReplyId = 0;
  std::vector<std::string> remoteAccessTexts;
  std::uint8_t notAvailableCode = 0;
  std::optional<std::array<std::uint32_t, 2>> benchServiceWords;  // the bench pair's, when its section has none
};

// What the remote ASCII protocol's side has seen and holds; kept across
// sessions (the goodbye frame ends the session, not these).
struct RemoteRecord {
  std::map<std::uint8_t, std::uint32_t> commands;  // messages taken, by command byte ("5" for an empty one)
  std::uint32_t badMessages = 0;                   // failed the check: not answered
  std::uint32_t logins = 0;
  std::uint32_t refusedLogins = 0;
  std::uint32_t replies = 0;
  std::optional<std::uint32_t> hourMeter2;         // as written by "K"
  RemoteDiagnosticsRecord diagnostics;             // cells, logbook, limits written
  std::map<std::uint16_t, std::uint8_t> parameterValues;        // menu code << 8 | row: as written by "H"
  std::map<std::uint16_t, std::uint8_t> storedParameterValues;  // the same, as stored by "N"
  std::uint32_t refusedFileRows = 0;               // "B" RR MM 37 answered as refused
};

// The state one PC session builds up; the goodbye frame ends it.
struct Session {
  int grantedLevel = -1;
  std::uint16_t requestId = 0;
  std::uint16_t replyId = 0;
  std::optional<std::array<std::uint16_t, 2>> challenge;  // sent, not yet answered

  // Text upload in progress.
  bool uploading = false;
  std::uint16_t uploadIndex = 0;
  std::uint8_t uploadSub = 0;
  std::string uploadText;
  std::size_t uploadOffset = 0;
  int segmentsSent = 0;

  std::uint32_t handshakesRefused = 0;
  std::uint32_t sessionsEnded = 0;
  RemoteRecord remote;
};

class NodeContext {
 public:
  virtual ~NodeContext() = default;
  // Sends a frame at `bitRate`, `delay` from now (a delayed frame keeps its
  // order behind earlier ones due at the same time).
  virtual void Send(const CanFrame& frame, std::uint32_t bitRate,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0)) = 0;
  // Keeps a frame back until the node is told to let its held frames go; a
  // context that cannot hold frames loses it.
  virtual void Hold(const CanFrame& /*frame*/, std::uint32_t /*bitRate*/) {}
  virtual const ControllerConfig& Config() const = 0;
  virtual const NodeSecrets& Secrets() const = 0;
  virtual Session& CurrentSession() = 0;
  virtual FaultSwitches& Faults() = 0;
  virtual ObjectDictionary& Dictionary() = 0;
  virtual std::mt19937& Random() = 0;
  // The bus the node was started on ("" before).
  virtual std::string BusName() const { return {}; }
};

class Service {
 public:
  virtual ~Service() = default;
  // The bit rates it listens at (the node opens an endpoint for each).
  virtual std::vector<std::uint32_t> BitRates(const ControllerConfig& config) const { return {config.bitRate}; }
  virtual void OnFrame(NodeContext& node, const CanFrame& frame, std::uint32_t bitRate) = 0;
  // Periodic work at `bitRate`: when it next wants to run, if at all.
  virtual std::optional<Clock::time_point> NextDue(std::uint32_t /*bitRate*/) const { return std::nullopt; }
  virtual void OnDue(NodeContext& /*node*/, std::uint32_t /*bitRate*/, Clock::time_point /*now*/) {}
  // The PC said goodbye: forget what the session set up.
  virtual void EndSession(NodeContext& /*node*/) {}
  // True while this service has the node to itself (a boot loader that was
  // entered): the services after it hear nothing and do nothing.
  virtual bool TakesOver() const { return false; }
};

// One SDO request as it came (the PC sends some of them shorter than 8 bytes).
struct SdoRequest {
  std::uint8_t command = 0;
  std::uint16_t index = 0;
  std::uint8_t sub = 0;
  std::uint8_t length = 0;
  std::array<std::uint8_t, 8> data{};

  bool IsUpload() const { return (command & 0xE0) == 0x40; }
  bool IsDownload() const { return (command & 0xE0) == 0x20; }
  // Bytes 4-5 and 4-7, little-endian (0 where the request is shorter).
  std::uint16_t Word4() const { return static_cast<std::uint16_t>(data[4] | data[5] << 8); }
  std::uint32_t Dword4() const {
    return static_cast<std::uint32_t>(data[4] | data[5] << 8 | data[6] << 16) | static_cast<std::uint32_t>(data[7]) << 24;
  }
};

struct SdoAnswer {
  enum Kind : std::uint8_t {
    Value,     // expedited upload reply of `size` bytes
    Text,      // segmented upload
    Confirm,   // download confirmation
    Abort,     // abort with `code`
    Negative,  // a bare 0x40
    Silent,    // no answer at all
  };
  Kind kind = Silent;
  std::uint32_t value = 0;
  std::uint8_t size = 4;
  std::string text;
  std::uint32_t code = 0;
  std::chrono::milliseconds delay{0};  // the answer leaves this late (work that takes time)

  static SdoAnswer MakeValue(std::uint32_t v, std::uint8_t bytes = 4) { return {Value, v, bytes, {}, 0, {}}; }
  static SdoAnswer MakeText(std::string t) { return {Text, 0, 4, std::move(t), 0, {}}; }
  static SdoAnswer MakeConfirm() { return {Confirm, 0, 4, {}, 0, {}}; }
  static SdoAnswer MakeAbort(std::uint32_t c) { return {Abort, 0, 4, {}, c, {}}; }
  static SdoAnswer MakeNegative() { return {Negative, 0, 4, {}, 0, {}}; }
  static SdoAnswer MakeSilent() { return {Silent, 0, 4, {}, 0, {}}; }
};

// Abort codes the node uses.
namespace abort_code {
inline constexpr std::uint32_t kCommandInvalid = 0x05040001;
inline constexpr std::uint32_t kWriteOnly = 0x06010001;
inline constexpr std::uint32_t kReadOnly = 0x06010002;
inline constexpr std::uint32_t kNoObject = 0x06020000;
inline constexpr std::uint32_t kLengthMismatch = 0x06070010;
inline constexpr std::uint32_t kNoSubIndex = 0x06090011;
inline constexpr std::uint32_t kValueRange = 0x06090030;
inline constexpr std::uint32_t kNotTransferred = 0x08000020;
inline constexpr std::uint32_t kLocalControl = 0x08000021;
inline constexpr std::uint32_t kNoData = 0x08000024;
}  // namespace abort_code

// An object with behaviour, consulted by the SDO server before the dictionary.
class SdoHandler {
 public:
  virtual ~SdoHandler() = default;
  // The answer when this handler serves the request, else nothing.
  virtual std::optional<SdoAnswer> Serve(NodeContext& node, const SdoRequest& request) = 0;
};

}  // namespace sim
