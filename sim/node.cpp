/*
 * Runs one simulated controller. The constructor fills the object dictionary and stacks the
 * services in order. Start opens one bus endpoint and one thread for each bit rate the services
 * report. Each thread loops: it receives a frame, hands it to the services, then runs delayed
 * frames and due service work. Session state, ports and every service call are guarded by one
 * mutex, so services run one at a time. A service that TakesOver ends each walk over the services,
 * hiding those after it.
 */
#include "sim/node.h"

#include <sys/prctl.h>

#include <algorithm>
#include <set>

#include "sim/alarm_cycle.h"
#include "sim/bench_pair.h"
#include "sim/boot_loader.h"
#include "sim/btb_pair.h"
#include "sim/default_table_handler.h"
#include "sim/error_frames.h"
#include "sim/parameter_service.h"
#include "sim/remote_service.h"
#include "sim/rmenu_service.h"
#include "sim/sdo_server.h"
#include "sim/status_frames.h"
#include "sim/tuning_procedures.h"
#include "sim/window_objects.h"

namespace sim {

namespace {

// Identifiers above 0x7FF go out as extended frames; the length is capped at 8 while all eight
// data bytes are copied.
canbus::BusFrame ToBus(const CanFrame& frame) {
  canbus::BusFrame bus;
  bus.id = frame.identifier;
  bus.length = std::min<std::uint8_t>(frame.length, 8);
  std::copy(frame.data, frame.data + 8, bus.data);
  if (frame.identifier > 0x7FF) bus.flags |= canbus::BusFrame::Extended;
  return bus;
}

CanFrame FromBus(const canbus::BusFrame& bus) {
  CanFrame frame;
  frame.identifier = bus.id;
  // Services answer standard data frames only; extended and remote frames keep a kind of their own.
  frame.kind = (bus.flags & canbus::BusFrame::Remote) ? 1 : (bus.flags & canbus::BusFrame::Extended) ? 2 : 0;
  frame.length = std::min<std::uint8_t>(bus.length, 8);
  std::copy(bus.data, bus.data + 8, frame.data);
  return frame;
}

}  // namespace

Node::Node(int index, ControllerConfig config, NodeSecrets secrets, FrameRecorder& log)
    : index_(index), config_(std::move(config)), secrets_(std::move(secrets)), log_(log), random_(std::random_device{}()) {
  // The file's faults become the live set, which SetFaults can replace later.
  faults_ = config_.faults;
  FillIdentificationObjects(config_, dictionary_);
  // A node in its boot loader answers nothing else: the boot loader comes
  // first and takes the node over once entered.
  if (config_.bootLoader) {
    BootLoaderConfig boot = *config_.bootLoader;
    // A boot loader configured without a password takes the node's secret one.
    if (boot.password.empty()) boot.password = secrets_.bootPassword;
    services_.push_back(std::make_unique<BootLoader>(std::move(boot)));
  }
  // A remote-only controller gets no SDO server, TPDO sender, CANopen slave or alarm cycle.
  if (!(config_.remote && config_.remote->only)) {
    auto windowObjects = std::make_shared<WindowObjectsState>(config_);
    windowObjects_ = windowObjects;
    // Handler order: identification first, then life time, parameters, default table, tuning, menu
    // and window objects.
    auto handlers = MakeIdentificationHandlers();
    if (config_.canopen) handlers.push_back(MakeLifeTimeHandler(windowObjects));
    if (auto parameters = MakeParameterHandler(config_)) handlers.push_back(std::move(parameters));
    // A default table brings its own RAM words: it answers the RAM object
    // before the memory cells do.
    if (auto defaults = MakeDefaultTableHandler(config_)) handlers.push_back(std::move(defaults));
    if (auto tuning = MakeTuningHandler(config_)) handlers.push_back(std::move(tuning));
    if (auto menu = MakeRMenuHandler(config_)) handlers.push_back(std::move(menu));
    AddWindowObjectHandlers(handlers, windowObjects);
    services_.push_back(std::make_unique<SdoServer>(std::move(handlers)));
    // The TPDO period is taken from the configuration at construction, so a later SetFaults leaves
    // it unchanged.
    services_.push_back(MakeTpdoSender(windowObjects, config_.faults.tpdoStreamMs));
    if (config_.canopen) services_.push_back(MakeCanOpenSlave(config_, windowObjects));
    if (!config_.alarmCycle.empty())
      services_.push_back(std::make_unique<AlarmCycle>(config_.alarmCycle,
                                                       std::chrono::seconds(config_.alarmStepSeconds), config_.bitRate));
  }
  if (config_.remote) services_.push_back(std::make_unique<RemoteService>());
  if (config_.module) {
    auto module = std::make_unique<ModuleNode>(*config_.module, config_.bitRate);
    // module_ is a raw pointer kept for State, while services_ owns the module.
    module_ = module.get();
    services_.push_back(std::move(module));
  }
  if (config_.btbPair) services_.push_back(MakeBtbPairService(*config_.btbPair));
  if (config_.bench) services_.push_back(MakeBenchPairService(*config_.bench, secrets_.benchServiceWords));
  // Error frames are always added; their rate comes from the faults.
  services_.push_back(std::make_unique<ErrorFrames>(config_.faults.errorFramesPerSecond, config_.bitRate));
  if (config_.addressing == Addressing::Maker && config_.statusFrames) {
    auto status = std::make_unique<StatusFrames>();
    status->SetBitRate(config_.bitRate);
    services_.push_back(std::move(status));
  }
  // This sets the default SDO identifiers before any frame arrives.
  ResetSession();
}

// Stop joins the port threads before the members they use are destroyed.
Node::~Node() { Stop(); }

// Starts a fresh session but carries the refusal and end counters and the remote record across it.
// Example: node code 5 gives request 0x605 and reply 0x585.
void Node::ResetSession() {
  const std::uint32_t refused = session_.handshakesRefused;
  const std::uint32_t ended = session_.sessionsEnded;
  RemoteRecord remote = std::move(session_.remote);
  session_ = Session{};
  session_.remote = std::move(remote);
  session_.requestId = static_cast<std::uint16_t>(0x600 + config_.NodeCode());
  session_.replyId = static_cast<std::uint16_t>(0x580 + config_.NodeCode());
  session_.handshakesRefused = refused;
  session_.sessionsEnded = ended;
}

bool Node::Start(const std::string& bus, std::string* error) {
  // Each distinct rate reported by any service gets exactly one port; the set merges duplicates.
  std::set<std::uint32_t> rates;
  for (const auto& service : services_)
    for (std::uint32_t rate : service->BitRates(config_)) rates.insert(rate);
  std::lock_guard lock(mutex_);
  // Calling Start again while ports are open does nothing and reports success.
  if (!ports_.empty()) return true;
  stopping_ = false;
  bus_ = bus;
  for (std::uint32_t rate : rates) {
    canbus::EndpointOptions options;
    options.bus = bus;
    options.bitRate = rate;
    options.errorFrames = false;
    auto port = std::make_unique<Port>();
    port->bitRate = rate;
    port->endpoint = canbus::Endpoint::Open(options, error);
    if (!port->endpoint) {
      // On a failed open, the endpoints already opened are closed and dropped, leaving the node
      // stopped with Open's reason in error.
      for (auto& open : ports_) open->endpoint->Close();
      ports_.clear();
      return false;
    }
    ports_.push_back(std::move(port));
  }
  // Threads start only after every endpoint has opened, so a failure never leaves a thread behind.
  for (auto& port : ports_) port->thread = std::thread([this, p = port.get()] { Run(*p); });
  return true;
}

void Node::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Closing wakes a thread waiting in Receive; none is sending (sending holds this lock).
    for (auto& port : ports_) port->endpoint->Close();
  }
  // Joining happens outside the lock, because each thread takes the lock to check stopping_.
  for (auto& port : ports_)
    if (port->thread.joinable()) port->thread.join();
  std::lock_guard lock(mutex_);
  // After this a later Start can open the ports afresh.
  ports_.clear();
}

void Node::Run(Port& port) {
  // A controller answers within microseconds: no timer slack on its frame waits.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  for (;;) {
    Clock::time_point due;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      due = NextDue(port);
    }
    // A due time already passed gives a zero wait.
    const auto wait = std::max(due - Clock::now(), Clock::duration::zero());
    canbus::BusFrame received;
    const canbus::ReceiveResult result =
        port.endpoint->Receive(received, std::chrono::duration_cast<std::chrono::nanoseconds>(wait));
    if (result == canbus::ReceiveResult::Closed) return;
    std::lock_guard lock(mutex_);
    // stopping_ is checked again because Stop may have run during the wait.
    if (stopping_) return;
    // Only data frames reach the services. Due work runs after every wake-up, whether a frame
    // arrived or the wait timed out.
    if (result == canbus::ReceiveResult::Frame && received.kind == canbus::BusFrame::Data) Take(port, FromBus(received));
    RunDue(port, Clock::now());
  }
}

// Takes the earliest of the first delayed frame and each service's next due time, up to the first
// service that takes over.
Clock::time_point Node::NextDue(const Port& port) const {
  // Nothing planned: wait for frames (a day is as good as forever).
  Clock::time_point due = Clock::now() + std::chrono::hours(24);
  if (!port.delayed.empty()) due = std::min(due, port.delayed.begin()->first);
  for (const auto& service : services_) {
    if (const auto next = service->NextDue(port.bitRate)) due = std::min(due, *next);
    if (service->TakesOver()) break;
  }
  return due;
}

void Node::Take(Port& port, const CanFrame& frame) {
  // Every received data frame is logged before any service sees it.
  log_.Add(LoggedFrame::Received, index_, port.bitRate, frame);
  // A goodbye ends the session before the services see the frame, so they handle it as part of a
  // fresh session.
  if (IsGoodbye(frame)) EndSession();
  for (const auto& service : services_) {
    service->OnFrame(*this, frame, port.bitRate);
    if (service->TakesOver()) break;
  }
}

void Node::RunDue(Port& port, Clock::time_point now) {
  // Delayed frames leave in time order, and only those whose time has come.
  while (!port.delayed.empty() && port.delayed.begin()->first <= now) {
    const CanFrame frame = port.delayed.begin()->second;
    port.delayed.erase(port.delayed.begin());
    SendNow(port, frame);
  }
  for (const auto& service : services_) {
    const auto next = service->NextDue(port.bitRate);
    if (next && *next <= now) service->OnDue(*this, port.bitRate, now);
    if (service->TakesOver()) break;
  }
}

// A goodbye is a standard frame on the secret goodbye identifier with exactly three bytes: 1, 0
// and the controller's address.
bool Node::IsGoodbye(const CanFrame& frame) const {
  return frame.kind == 0 && frame.identifier == secrets_.goodbyeId && frame.length == 3 && frame.data[0] == 1 &&
         frame.data[1] == 0 && frame.data[2] == config_.ControllerAddress();
}

void Node::EndSession() {
  // Services end first, then the counter rises, the session resets, and each port's delayed and
  // held frames are discarded.
  for (const auto& service : services_) service->EndSession(*this);
  ++session_.sessionsEnded;
  ResetSession();
  for (auto& port : ports_) {
    port->delayed.clear();
    port->held.clear();
  }
}

void Node::Send(const CanFrame& frame, std::uint32_t bitRate, std::chrono::milliseconds delay) {
  // The silent fault drops every frame, delayed or not.
  if (faults_.silent) return;
  // Only the first port at the given rate sends; with no port at that rate the frame is dropped.
  for (auto& port : ports_) {
    if (port->bitRate != bitRate) continue;
    if (delay.count() > 0)
      port->delayed.emplace(Clock::now() + delay, frame);
    else
      SendNow(*port, frame);
    return;
  }
}

void Node::Hold(const CanFrame& frame, std::uint32_t bitRate) {
  for (auto& port : ports_)
    if (port->bitRate == bitRate) {
      // Held frames wait for ReleaseHeld; with no port at the given rate the frame is dropped.
      port->held.push_back(frame);
      return;
    }
}

std::size_t Node::ReleaseHeld() {
  // The endpoint takes frames from any thread: no need to wake the port's.
  std::lock_guard lock(mutex_);
  std::size_t released = 0;
  for (auto& port : ports_) {
    for (const CanFrame& frame : port->held)
      if (!faults_.silent) SendNow(*port, frame);
    // Held frames count as released even when the silent fault keeps them from being sent.
    released += port->held.size();
    port->held.clear();
  }
  return released;
}

void Node::SendNow(Port& port, const CanFrame& frame) {
  // A frame is logged as sent only if the endpoint accepts it.
  if (port.endpoint->Send(ToBus(frame))) log_.Add(LoggedFrame::Sent, index_, port.bitRate, frame);
}

void Node::SetFaults(const FaultSwitches& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}

FaultSwitches Node::GetFaults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

void Node::SetAlarm(std::uint16_t code) {
  std::lock_guard lock(mutex_);
  dictionary_.Put(AlarmEntry(code));
}

// Returns a copy taken under the lock, so the caller sees one consistent moment.
NodeState Node::State() const {
  std::lock_guard lock(mutex_);
  NodeState state;
  state.grantedLevel = session_.grantedLevel;
  state.requestId = session_.requestId;
  state.replyId = session_.replyId;
  state.handshakesRefused = session_.handshakesRefused;
  state.sessionsEnded = session_.sessionsEnded;
  state.remote = session_.remote;
  if (windowObjects_) state.canopen = windowObjects_->canopen;
  if (module_) state.module = module_->Record();
  return state;
}

}  // namespace sim
