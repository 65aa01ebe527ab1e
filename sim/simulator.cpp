/*
 * Owns the simulated nodes and the frame recorder they share, with one mutex over the profile
 * data, configs, node lists and running flag. Profile data and controller configs are gathered
 * first. Start then works out each config's secrets from the profile data, builds one node per
 * config, plus a second node with the same index when the config's twin switch is set, and starts
 * them all on the bus. Configs keep the faults and alarm set on them, so a restart rebuilds nodes
 * with them. While running, changes go both to the config and to the live node and its twin.
 */
#include "sim/simulator.h"

#include <mutex>

#include "platform/os/paths.h"
#include "sim/node.h"

namespace sim {

// Held state; the mutex covers profiles, configs, both node lists and running, while the recorder
// is called without it.
struct Simulator::Impl {
  mutable std::mutex mutex;
  std::optional<ProfileData> profiles;
  std::vector<ControllerConfig> configs;
  std::vector<std::unique_ptr<Node>> nodes;  // one per config, same index
  // Nodes for configs whose twin switch is set; each reports its config's index through Index(),
  // so lookups scan this list instead of indexing it.
  std::vector<std::unique_ptr<Node>> twins;
  FrameRecorder log;
  bool running = false;

  // Needs profiles loaded, which Start ensures before calling. An empty profile name picks the
  // start profile; otherwise the loop does not stop at a match, so with duplicate names the last
  // matching entry wins.
  bool Secrets(const ControllerConfig& config, NodeSecrets& out, std::string* error) const {
    const ClientProfile* profile = nullptr;
    if (config.profile.empty()) {
      profile = &profiles->ClientProfileTable[kStartProfile];
    } else {
      for (const ClientProfile& p : profiles->ClientProfileTable)
        if (p.ProfileName == config.profile) profile = &p;
    }
    if (!profile) {
      if (error) *error = "profile \"" + config.profile + "\" is not in the profile data";
      return false;
    }
    // Copies as many keys as out's array holds, taken from the front of the profile's keys.
    for (std::size_t i = 0; i < out.handshakeKeys.size(); ++i) out.handshakeKeys[i] = profile->HandshakeKeys[i];
    out.goodbyeId = profile->RemoteRequestId;
    out.remoteReplyId = profile->RemoteReplyId;
    out.remoteAccessTexts.clear();
    // Only non-empty texts are kept, in the order low, 2, 3, 4; with texts 2 and 4 empty the list
    // holds two entries, low then 3.
    for (const std::string* text : {&profile->AccessTextLow, &profile->AccessText2, &profile->AccessText3,
                                    &profile->AccessText4})
      if (!text->empty()) out.remoteAccessTexts.push_back(*text);
    // A code set in the controller's remote section overrides the profile's own.
    out.notAvailableCode = config.remote && config.remote->notAvailableCode ? *config.remote->notAvailableCode
                                                                            : profile->NotAvailableCode;
    out.moveMarker = profiles->Codes.MoveMarker;
    out.accessWord = profiles->Codes.AccessWord;
    out.bootPassword = profiles->Codes.BootPassword;
    out.benchServiceWords = profiles->Codes.BenchServiceWords;
    return true;
  }
};

Simulator::Simulator() : impl_(std::make_unique<Impl>()) {}

Simulator::~Simulator() { Stop(); }

// Loads into a local, so a failed load leaves earlier profile data in place; the reason is
// prefixed with the file path.
bool Simulator::SetProfileFile(const std::filesystem::path& file, std::string* error) {
  ProfileData data;
  std::string fault;
  if (!LoadProfileData(file, data, fault)) {
    if (error) *error = file.string() + ": " + fault;
    return false;
  }
  SetProfileData(data);
  return true;
}

void Simulator::SetProfileData(const ProfileData& data) {
  std::lock_guard lock(impl_->mutex);
  impl_->profiles = data;
}

// The config is checked before taking the lock. The index returned is the config's position, so
// the first controller gets 0 and the next 1.
int Simulator::AddController(const ControllerConfig& config, std::string* error) {
  if (!CheckControllerConfig(config, error)) return -1;
  std::lock_guard lock(impl_->mutex);
  if (impl_->running) {
    if (error) *error = "controllers are added before Start";
    return -1;
  }
  impl_->configs.push_back(config);
  return static_cast<int>(impl_->configs.size()) - 1;
}

int Simulator::AddControllerFile(const std::filesystem::path& file, std::string* error) {
  ControllerConfig config;
  if (!LoadControllerFile(file, config, error)) return -1;
  return AddController(config, error);
}

// A second Start while running returns true at once and ignores bus. Profile data is loaded here
// only when none was set.
bool Simulator::Start(const std::string& bus, std::string* error) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->running) return true;
  if (!impl_->profiles) {
    // The program's own profile data: in the working directory, else beside the program.
    std::filesystem::path file = kProfileFileName;
    std::error_code ec;
    // The error_code form keeps exists from throwing; any error counts as absent and falls back to
    // the program directory.
    if (!std::filesystem::exists(file, ec)) file = os::ProgramDirectory() / kProfileFileName;
    ProfileData data;
    std::string fault;
    if (!LoadProfileData(file, data, fault)) {
      if (error) *error = file.string() + ": " + fault;
      return false;
    }
    impl_->profiles = std::move(data);
  }
  // Nodes are built in locals, so any failure below leaves the stored lists empty and running
  // false.
  std::vector<std::unique_ptr<Node>> nodes;
  std::vector<std::unique_ptr<Node>> twins;
  for (std::size_t i = 0; i < impl_->configs.size(); ++i) {
    const ControllerConfig& config = impl_->configs[i];
    NodeSecrets secrets;
    if (!impl_->Secrets(config, secrets, error)) return false;
    nodes.push_back(std::make_unique<Node>(static_cast<int>(i), config, secrets, impl_->log));
    if (config.faults.twin) twins.push_back(std::make_unique<Node>(static_cast<int>(i), config, secrets, impl_->log));
  }
  // Originals start before twins; if any fails, Stop is called on every node in both lists before
  // returning.
  for (auto* list : {&nodes, &twins})
    for (auto& node : *list)
      if (!node->Start(bus, error)) {
        for (auto* started : {&nodes, &twins})
          for (auto& n : *started) n->Stop();
        return false;
      }
  impl_->nodes = std::move(nodes);
  impl_->twins = std::move(twins);
  impl_->running = true;
  return true;
}

// Configs are kept, so a later Start rebuilds the same nodes with the faults and alarms set
// meanwhile.
void Simulator::Stop() {
  std::lock_guard lock(impl_->mutex);
  for (auto* list : {&impl_->nodes, &impl_->twins})
    for (auto& node : *list) node->Stop();
  impl_->nodes.clear();
  impl_->twins.clear();
  impl_->running = false;
}

bool Simulator::Running() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->running;
}

void Simulator::SetFaults(int node, const FaultSwitches& faults) {
  std::lock_guard lock(impl_->mutex);
  // An index that was never returned by AddController is ignored without a report.
  if (node < 0 || node >= static_cast<int>(impl_->configs.size())) return;
  impl_->configs[static_cast<std::size_t>(node)].faults = faults;
  if (impl_->running) {
    impl_->nodes[static_cast<std::size_t>(node)]->SetFaults(faults);
    for (auto& twin : impl_->twins)
      if (twin->Index() == node) twin->SetFaults(faults);
  }
}

FaultSwitches Simulator::Faults(int node) const {
  std::lock_guard lock(impl_->mutex);
  if (node < 0 || node >= static_cast<int>(impl_->configs.size())) return {};
  // While running, the live node's switches are read rather than the stored config's.
  if (impl_->running) return impl_->nodes[static_cast<std::size_t>(node)]->GetFaults();
  return impl_->configs[static_cast<std::size_t>(node)].faults;
}

// The count adds the twin's releases; if the original lets 2 go and its twin 1, the result is 3.
// Returns 0 when stopped.
std::size_t Simulator::ReleaseHeldReplies(int node) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->running || node < 0 || node >= static_cast<int>(impl_->nodes.size())) return 0;
  std::size_t released = impl_->nodes[static_cast<std::size_t>(node)]->ReleaseHeld();
  for (auto& twin : impl_->twins)
    if (twin->Index() == node) released += twin->ReleaseHeld();
  return released;
}

void Simulator::SetAlarm(int node, std::uint16_t code) {
  std::lock_guard lock(impl_->mutex);
  if (node < 0 || node >= static_cast<int>(impl_->configs.size())) return;
  impl_->configs[static_cast<std::size_t>(node)].alarm = code;
  if (impl_->running) {
    impl_->nodes[static_cast<std::size_t>(node)]->SetAlarm(code);
    for (auto& twin : impl_->twins)
      if (twin->Index() == node) twin->SetAlarm(code);
  }
}

NodeState Simulator::State(int node) const {
  std::lock_guard lock(impl_->mutex);
  // Stopped or out of range gives a default NodeState, whose grantedLevel is -1.
  if (!impl_->running || node < 0 || node >= static_cast<int>(impl_->nodes.size())) return {};
  return impl_->nodes[static_cast<std::size_t>(node)]->State();
}

std::vector<LoggedFrame> Simulator::FrameLog() const { return impl_->log.Snapshot(); }

void Simulator::ClearFrameLog() { impl_->log.Clear(); }

std::uint64_t Simulator::NextSequence() const { return impl_->log.NextSequence(); }

// With fromSequence 0 every entry the log still holds is searched.
std::optional<LoggedFrame> Simulator::WaitForFrame(const std::function<bool(const LoggedFrame&)>& match,
                                                   std::chrono::milliseconds deadline, std::uint64_t fromSequence) const {
  return impl_->log.WaitFor(match, deadline, fromSequence);
}

}  // namespace sim
