#pragma once
// One simulated node: its configuration, session, object dictionary and
// services, and an endpoint with its own thread for each bit rate its
// services listen at. Each thread waits on its endpoint (or for the next
// delayed frame or periodic job); Stop closes the endpoints, which wakes
// them, and joins them. Qt-free.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/canbus/bus.h"
#include "sim/canopen_node.h"
#include "sim/frame_log.h"
#include "sim/service.h"

namespace sim {

class Node final : public NodeContext {
 public:
  Node(int index, ControllerConfig config, NodeSecrets secrets, FrameRecorder& log);
  ~Node() override;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  bool Start(const std::string& bus, std::string* error);
  void Stop();

  void SetFaults(const FaultSwitches& faults);
  FaultSwitches GetFaults() const;
  void SetAlarm(std::uint16_t code);
  // Sends the frames held back, in the order they were held; how many.
  std::size_t ReleaseHeld();
  NodeState State() const;
  int Index() const { return index_; }

  // NodeContext (called with the node's lock held)
  void Send(const CanFrame& frame, std::uint32_t bitRate, std::chrono::milliseconds delay) override;
  void Hold(const CanFrame& frame, std::uint32_t bitRate) override;
  const ControllerConfig& Config() const override { return config_; }
  const NodeSecrets& Secrets() const override { return secrets_; }
  Session& CurrentSession() override { return session_; }
  FaultSwitches& Faults() override { return faults_; }
  ObjectDictionary& Dictionary() override { return dictionary_; }
  std::mt19937& Random() override { return random_; }
  std::string BusName() const override { return bus_; }

 private:
  struct Port {
    std::uint32_t bitRate = 0;
    std::unique_ptr<canbus::Endpoint> endpoint;
    std::thread thread;
    std::multimap<Clock::time_point, CanFrame> delayed;  // equal times keep their order
    std::vector<CanFrame> held;
  };

  void Run(Port& port);
  void Take(Port& port, const CanFrame& frame);
  void RunDue(Port& port, Clock::time_point now);
  Clock::time_point NextDue(const Port& port) const;
  void SendNow(Port& port, const CanFrame& frame);
  bool IsGoodbye(const CanFrame& frame) const;
  void EndSession();
  void ResetSession();

  const int index_;
  const ControllerConfig config_;
  const NodeSecrets secrets_;
  FrameRecorder& log_;

  mutable std::mutex mutex_;
  bool stopping_ = false;
  Session session_;
  FaultSwitches faults_;
  ObjectDictionary dictionary_;
  std::mt19937 random_;
  std::string bus_;  // set by Start
  std::vector<std::unique_ptr<Service>> services_;
  std::shared_ptr<WindowObjectsState> windowObjects_;  // also the CANopen side's record
  const ModuleNode* module_ = nullptr;
  std::vector<std::unique_ptr<Port>> ports_;
};

}  // namespace sim
