#pragma once
// The simulated controller: one or more nodes on a virtual bus, each answering
// the controller side of the SDO dialect (identification, access handshake,
// identifier move, node scan, customer protocol, capability probes), with
// fault switches and a log of every frame it received and sent. Qt-free.
//
// In a test, on a private bus:
//   sim::Simulator simulator;
//   simulator.SetProfileData(fixtureProfiles);            // keys of the test's own
//   int node = simulator.AddController(config, &error);  // or AddControllerFile(path, &error)
//   simulator.Start("vbus:NAME", &error);                 // the PC side: CORVAN_CANBUS=vbus:NAME
//   simulator.WaitForFrame(match, std::chrono::seconds(5));
//   simulator.Stop();                                     // threads stop and join
// As a program: corvan-sim --bus vbus:NAME --controller FILE [--fault SPEC]...

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/client_profiles.h"
#include "core/can/can_types.h"
#include "sim/canopen_records.h"
#include "sim/controller_config.h"
#include "sim/faults.h"
#include "sim/service.h"

namespace sim {

struct LoggedFrame {
  enum Direction : std::uint8_t { Received, Sent };
  std::uint64_t sequence = 0;  // counts every entry from 0, also those the log no longer holds
  Direction direction = Received;
  int node = 0;                // index given by AddController (a twin has the index of its original)
  std::uint32_t bitRate = 0;
  CanFrame frame;
  std::chrono::steady_clock::time_point time;
};

// What a node's session holds now, for tests.
struct NodeState {
  int grantedLevel = -1;          // access level of the last accepted handshake answer; -1 none
  std::uint16_t requestId = 0;    // SDO identifiers in use (after a move, the new ones)
  std::uint16_t replyId = 0;
  std::uint32_t handshakesRefused = 0;
  std::uint32_t sessionsEnded = 0;  // goodbye frames taken
  RemoteRecord remote;              // the remote ASCII protocol's side
  CanOpenRecord canopen;            // NMT state, SYNCs, 0x100D, RPDO checks
  ModuleRecord module;              // the module node's checks ([module])
};

class Simulator {
 public:
  Simulator();
  ~Simulator();  // stops
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The profile data the nodes take their keys, marker and access word from.
  // Default: "profiles.dat" in the current directory, else beside the program.
  bool SetProfileFile(const std::filesystem::path& file, std::string* error);
  void SetProfileData(const ProfileData& data);

  // Adds a node (before Start). Returns its index, or -1 with the reason.
  int AddController(const ControllerConfig& config, std::string* error);
  int AddControllerFile(const std::filesystem::path& file, std::string* error);

  // Opens the nodes' endpoints on `bus` ("vbus:NAME") and starts their threads.
  bool Start(const std::string& bus, std::string* error);
  // Stops and joins every thread and closes the endpoints. Safe to repeat.
  void Stop();
  bool Running() const;

  // Fault switches of node `node`; take effect with the next frame.
  void SetFaults(int node, const FaultSwitches& faults);
  FaultSwitches Faults(int node) const;
  // Lets the answers go that a hold_reply switch of node `node` held back;
  // how many went.
  std::size_t ReleaseHeldReplies(int node);

  // The current alarm of node `node` (object 0x1003 and the status frame).
  void SetAlarm(int node, std::uint16_t code);

  NodeState State(int node) const;

  // The frame log: the last 100000 frames received and sent by every node.
  std::vector<LoggedFrame> FrameLog() const;
  void ClearFrameLog();
  // Sequence number the next entry will get.
  std::uint64_t NextSequence() const;
  // The first entry from `fromSequence` on that `match` accepts, waiting for
  // it until `deadline` has passed.
  std::optional<LoggedFrame> WaitForFrame(const std::function<bool(const LoggedFrame&)>& match,
                                          std::chrono::milliseconds deadline, std::uint64_t fromSequence = 0) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One step of the access handshake's register: the byte's bits enter from the
// right, most significant first; whenever bit 15 is set after a shift the
// register is XORed with the low 16 bits of the key.
std::uint16_t HandshakeCrcStep(std::uint16_t reg, std::uint8_t byte, std::uint32_t key);
// The answer to one challenge word: three steps over its low byte, 0, 0.
std::uint16_t HandshakeAnswerWord(std::uint16_t challenge, std::uint32_t key);

}  // namespace sim
