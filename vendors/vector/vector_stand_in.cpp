// Stand-in for the Vector XL driver library: channels of a driver
// configuration (from the control file), ports with init access per channel
// (exclusive across processes through a lock file), a bounded receive queue
// per port with an eventfd notification, acceptance ranges, transmit echo on
// request, and the application configuration kept in a small file between
// runs. Frames travel on platform/canbus.

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bounded_file.h"
#include "platform/canbus/bus.h"
#include "vendors/common/device_lock.h"
#include "vendors/common/vendor_control.h"
#include "vendors/vector/vector_api.h"

#define XL_EXPORT __attribute__((visibility("default")))

namespace {

// Name under which every setting and injected failure of this library is looked up in the vendor
// control file.
constexpr const char* kVendor = "vector";
constexpr std::uint32_t kDefaultBitRate = 500000;
// Caps each active channel's list of sent frames awaiting their return from the bus; once full,
// the oldest entry is dropped before a new one is added.
constexpr std::size_t kMaxSentFrames = 65536;  // sent frames remembered until they come back

// ---- driver configuration ----------------------------------------------------

struct ChannelInfo {
  std::string name;
  // A transceiver of 0 marks a channel that cannot reach a bus: it reports no CAN capability and
  // refuses activation.
  unsigned hwType = 0, hwIndex = 0, hwChannel = 0, transceiver = 0;
};

// "vector.channels": entries "name:hwType:hwIndex:hwChannel:transceiver"
// separated by ';'. Two virtual channels with transceivers by default.
std::vector<ChannelInfo> ReadChannels() {
  // Example: the default entry "Virtual Channel 1:1:0:0:1" gives the name "Virtual Channel 1" with
  // hwType 1, hwIndex 0, hwChannel 0 and transceiver 1.
  const std::string text =
      vendor::Setting(kVendor, "channels", "Virtual Channel 1:1:0:0:1;Virtual Channel 2:1:0:1:1");
  std::vector<ChannelInfo> channels;
  std::stringstream entries(text);
  std::string entry;
  // Reading stops after XL_MAX_CHANNELS entries, so the result always fits the fixed channel array
  // of XLdriverConfig.
  while (std::getline(entries, entry, ';') && channels.size() < XL_MAX_CHANNELS) {
    std::vector<std::string> fields;
    std::stringstream parts(entry);
    std::string field;
    while (std::getline(parts, field, ':')) fields.push_back(field);
    // An entry without exactly five fields, or with any non-numeric number, is skipped rather than
    // failing the whole list, so later entries move up one position.
    if (fields.size() != 5) continue;
    std::optional<std::int64_t> numbers[4];
    for (int i = 0; i < 4; ++i) numbers[i] = vendor::SettingNumber(fields[static_cast<std::size_t>(i) + 1]);
    if (!numbers[0] || !numbers[1] || !numbers[2] || !numbers[3]) continue;
    ChannelInfo c;
    // The name is cut to XL_MAX_NAME - 1 characters so that a NUL terminator still fits in the
    // record's name field.
    c.name = fields[0].substr(0, XL_MAX_NAME - 1);
    c.hwType = static_cast<unsigned>(*numbers[0]);
    c.hwIndex = static_cast<unsigned>(*numbers[1]);
    c.hwChannel = static_cast<unsigned>(*numbers[2]);
    c.transceiver = static_cast<unsigned>(*numbers[3]);
    channels.push_back(c);
  }
  return channels;
}

// ---- application configuration, kept between runs -----------------------------

std::filesystem::path ApplConfigPath() {
  // A configured path takes precedence; otherwise the file goes under XDG_CONFIG_HOME, then under
  // HOME/.config, and finally under the temporary directory.
  const std::string configured = vendor::Setting(kVendor, "appl_config_file");
  if (!configured.empty()) return configured;
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::filesystem::path(home) / ".config";
  else
    base = std::filesystem::temp_directory_path();
  return base / "corvan" / "vxlapi_appl.cfg";
}

struct ApplEntry {
  unsigned busType = 0, appChannel = 0, hwType = 0, hwIndex = 0, hwChannel = 0;
  std::string appName;
};

// One assignment per line: busType appChannel hwType hwIndex hwChannel appName
// (the name is the rest of the line, blanks included).
std::vector<ApplEntry> ReadApplConfig() {
  std::vector<ApplEntry> entries;
  // A few lines; bounded, and only a regular file.
  std::string content;
  // The read is capped at 1 MiB; a longer or non-regular file leaves the content short or empty,
  // and nothing is then found.
  foundation::ReadBoundedFile(ApplConfigPath(), std::size_t{1} << 20, content);
  for (const std::string_view line : foundation::SplitRows(content)) {
    std::istringstream row{std::string(line)};
    ApplEntry e;
    // A line without five leading numbers is skipped, so stray text in the file cannot produce an
    // assignment.
    if (!(row >> e.busType >> e.appChannel >> e.hwType >> e.hwIndex >> e.hwChannel)) continue;
    // Only the single separator blank is consumed, so any further leading blanks stay part of the
    // application name.
    if (row.peek() == ' ') row.get();
    std::getline(row, e.appName);
    entries.push_back(e);
  }
  return entries;
}

// Writes the whole list to a temporary file and renames it over the old one, so a reader sees
// either the complete old list or the complete new one.
bool WriteApplConfig(const std::vector<ApplEntry>& entries) {
  const auto path = ApplConfigPath();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const auto temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return false;
    for (const auto& e : entries)
      out << e.busType << ' ' << e.appChannel << ' ' << e.hwType << ' ' << e.hwIndex << ' ' << e.hwChannel << ' '
          << e.appName << '\n';
    // A failed flush leaves the existing file untouched and reports failure to the caller.
    if (!out.flush()) return false;
  }
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

// ---- ports -------------------------------------------------------------------

// Init access to a channel: an exclusive lock on a file named after the bus
// and the channel, so that a second port (in any process) gets no init access.
vendor::DeviceLock LockChannel(const std::string& bus, const ChannelInfo& c) {
  // The lock key comes from the hardware triple, e.g. "1-0-1" for the default second channel, so a
  // channel is exclusive even when it sits at different positions in two processes'
  // configurations.
  return vendor::DeviceLock::Take(bus, "vxlapi", std::to_string(c.hwType) + "-" + std::to_string(c.hwIndex) + "-" +
                                                      std::to_string(c.hwChannel));
}

// A frame this port sent, and whether the channel mode asked for its echo
// when it was sent (the frame comes back from the wire later).
struct SentFrame {
  // Kept as sent, so that it can be matched when it comes back from the wire as an Own frame.
  canbus::BusFrame frame;
  bool echo = false;
};

// Frames match on identifier, the extended and remote bits, length and the first min(length, 8)
// data bytes; other flags such as Own are ignored.
bool SameFrame(const canbus::BusFrame& a, const canbus::BusFrame& b) {
  const std::uint8_t kFlags = canbus::BusFrame::Extended | canbus::BusFrame::Remote;
  return a.id == b.id && (a.flags & kFlags) == (b.flags & kFlags) && a.length == b.length &&
         std::memcmp(a.data, b.data, std::min<std::size_t>(a.length, 8)) == 0;
}

struct ActiveChannel {
  // Position of the channel in the driver configuration, which is also its bit in the access
  // masks.
  int index = 0;
  // The channel's connection to the bus; closing it ends the reader's wait.
  std::unique_ptr<canbus::Endpoint> endpoint;
  // Reads from the endpoint and feeds the port's queue until the port's stop flag is set or the
  // endpoint closes.
  std::thread reader;
  std::deque<SentFrame> sent;  // guarded by the port's mutex; oldest first
};

// Whether the own frame that came back was sent with echo asked for. Frames
// lost on the wire never come back: their entries are skipped.
bool TakeEcho(ActiveChannel& channel, const canbus::BusFrame& frame) {
  // The search runs oldest first, so with equal frames sent twice the earlier entry answers first.
  for (auto it = channel.sent.begin(); it != channel.sent.end(); ++it) {
    if (!SameFrame(it->frame, frame)) continue;
    const bool echo = it->echo;
    // The matched entry and every older one are dropped: sent A, B, C and C comes back, so A and B
    // are taken as lost on the wire.
    channel.sent.erase(channel.sent.begin(), it + 1);
    return echo;
  }
  // An own frame with no entry (not sent by this port, or dropped by the cap) yields false, and
  // the caller then reports nothing.
  return false;
}

// One open port: its channels, the events received on them, and the settings that decide which
// events are kept.
struct Port {
  XLportHandle handle = -1;
  // Channels the port may use at all; permission below is the subset with init access, needed for
  // a bit-rate change.
  XLaccess access = 0;
  XLaccess permission = 0;
  // Largest number of events the receive queue holds, from rxQueueSize at opening.
  unsigned depth = 0;
  std::string bus;
  // Holding a lock is what gives init access; clearing the map gives the channels up.
  std::map<int, vendor::DeviceLock> locks;  // channel index -> init access
  // Copied at opening, so later edits of the control file do not shift the positions this port's
  // masks refer to.
  std::vector<ChannelInfo> channels;  // driver configuration when the port was opened

  // Settings read by the reader threads.
  std::atomic<bool> errorFramesSuppressed{false};
  // Atomic because the reader threads read these without taking the port's mutex.
  std::atomic<bool> chipStateSuppressed{false};
  // Port-wide rather than per channel: the value at send time decides each frame's echo.
  std::atomic<bool> txEcho{false};

  std::mutex mutex;  // guards everything below
  std::deque<XLevent> queue;
  // Set when an event was dropped; the next received message that gets into the queue carries the
  // overrun flag.
  bool overrunPending = false;
  XLhandle notify = -1;
  // Queue length at which the notification is signalled; never above depth once set through
  // xlSetNotification.
  int notifyLevel = 1;
  // While open, every standard identifier passes; the first acceptance range closes it to all
  // identifiers outside the ranges.
  bool stdFilterOpen = true;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stdRanges;
  // Steady-clock time that event timestamps count from, set when a channel is activated with the
  // clock-reset flag.
  std::int64_t clockBaseNs = 0;
  // Channels activated on this port, keyed by channel index.
  std::map<int, std::unique_ptr<ActiveChannel>> active;

  // Checked by each reader thread at least once per receive wait.
  std::atomic<bool> stop{false};
};

void ShutDown(Port& port);

// State shared by every port of this process, reached only through Lib().
struct Library {
  std::mutex mutex;
  // Counts xlOpenDriver calls; ports are opened only while it is above zero, and the last close
  // shuts every port.
  int driverOpens = 0;
  // Next handle to hand out; wraps back to 1 above 0x7FFF so that a handle fits the event's 16-bit
  // port field.
  XLportHandle nextPort = 1;
  std::map<XLportHandle, std::shared_ptr<Port>> ports;
  // A rate set before a channel is active is kept here and applied on activation; example key
  // "can0|1" for channel 1 on bus "can0".
  std::map<std::string, std::uint32_t> bitRates;  // "bus|channel index" -> bit/s

  // Unloaded, or the program ends, with ports still open: their reader
  // threads stop and their channels leave the bus before anything goes.
  ~Library() {
    // ShutDown joins the reader threads, so they end before the ports they point into are
    // destroyed.
    for (auto& [handle, port] : ports) ShutDown(*port);
  }
};

Library& Lib() {
  // Created on first use, and destroyed when the program ends or the library is unloaded.
  static Library library;
  return library;
}

// Returns a shared reference, so a port closed meanwhile by another thread stays alive until this
// caller is done with it.
std::shared_ptr<Port> FindPort(XLportHandle handle) {
  auto& lib = Lib();
  std::lock_guard lock(lib.mutex);
  auto it = lib.ports.find(handle);
  return it == lib.ports.end() ? nullptr : it->second;
}

std::string RateKey(const std::string& bus, int index) { return bus + "|" + std::to_string(index); }

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Only standard identifiers are filtered; an extended frame always passes. Called with the port's
// mutex held.
bool Accepted(Port& port, const canbus::BusFrame& frame) {
  if (frame.flags & canbus::BusFrame::Extended) return true;
  if (port.stdFilterOpen) return true;
  return std::any_of(port.stdRanges.begin(), port.stdRanges.end(),
                     [&](const auto& r) { return frame.id >= r.first && frame.id <= r.second; });
}

void Push(Port& port, XLevent event) {
  std::lock_guard lock(port.mutex);
  // When the queue is full the event is dropped and only the overrun mark is kept, so the queue
  // never grows beyond depth.
  if (port.queue.size() >= port.depth) {
    port.overrunPending = true;
    return;
  }
  // Only a received message can carry the overrun flag; a chip-state event leaves the mark pending
  // for the next message.
  if (port.overrunPending && event.tag == XL_RECEIVE_MSG) {
    event.tagData.msg.flags |= XL_CAN_MSG_FLAG_OVERRUN;
    port.overrunPending = false;
  }
  port.queue.push_back(event);
  // The notification fires when the queue reaches the level exactly: with level 3, the third event
  // signals and the fourth does not, until the reader drains the queue below 3.
  if (port.notify >= 0 && port.queue.size() == static_cast<std::size_t>(port.notifyLevel)) {
    const std::uint64_t one = 1;
    // The eventfd adds up the writes; reading 8 bytes from the handle resets it to unreadable.
    [[maybe_unused]] auto n = write(port.notify, &one, sizeof one);
  }
}

// Maps the bus state of a state frame onto the XL chip-state bits; any other value counts as error
// active.
std::uint8_t ChipState(std::uint8_t state) {
  switch (state) {
    case canbus::BusFrame::Warning: return XL_CHIPSTAT_ERROR_WARNING;
    case canbus::BusFrame::Passive: return XL_CHIPSTAT_ERROR_PASSIVE;
    case canbus::BusFrame::BusOff: return XL_CHIPSTAT_BUSOFF;
    default: return XL_CHIPSTAT_ERROR_ACTIVE;
  }
}

// Turns one bus frame into the event the port reports, if any.
bool ToEvent(Port& port, ActiveChannel& channel, const canbus::BusFrame& f, XLevent& e) {
  // Zeroing first leaves unused flags, data and padding at zero in every event handed to the
  // caller.
  std::memset(&e, 0, sizeof e);
  e.chanIndex = static_cast<std::uint8_t>(channel.index);
  e.portHandle = static_cast<std::uint16_t>(port.handle);
  {
    std::lock_guard lock(port.mutex);
    // Frames timed before the last clock reset get timestamp 0 instead of a negative value.
    e.timeStamp = static_cast<std::uint64_t>(std::max<std::int64_t>(0, f.timeNs - port.clockBaseNs));
  }
  switch (f.kind) {
    case canbus::BusFrame::Data: {
      // An own frame is this port's transmission coming back; it is reported only if its entry
      // asked for echo, while a foreign frame must pass the acceptance filter instead.
      const bool own = f.flags & canbus::BusFrame::Own;
      {
        std::lock_guard lock(port.mutex);
        // Both TakeEcho and Accepted read state guarded by the port's mutex, hence the lock around
        // the decision.
        if (own ? !TakeEcho(channel, f) : !Accepted(port, f)) return false;
      }
      e.tag = XL_RECEIVE_MSG;
      e.tagData.msg.id = f.id | ((f.flags & canbus::BusFrame::Extended) ? XL_CAN_EXT_MSG_ID : 0);
      // The length is capped at 8, so the reported dlc never goes beyond the data field.
      e.tagData.msg.dlc = std::min<std::uint8_t>(f.length, 8);
      if (f.flags & canbus::BusFrame::Remote) e.tagData.msg.flags |= XL_CAN_MSG_FLAG_REMOTE_FRAME;
      // The transmit-complete flag lets the caller tell its own echoed frame apart from one
      // received from another node.
      if (own) e.tagData.msg.flags |= XL_CAN_MSG_FLAG_TX_COMPLETED;
      std::memcpy(e.tagData.msg.data, f.data, 8);
      return true;
    }
    case canbus::BusFrame::ErrorFrame:
      // An error frame is reported as a received message flagged as an error frame, unless the
      // receive mode suppresses it.
      if (port.errorFramesSuppressed) return false;
      e.tag = XL_RECEIVE_MSG;
      e.tagData.msg.flags = XL_CAN_MSG_FLAG_ERROR_FRAME;
      return true;
    case canbus::BusFrame::BusState:
      if (port.chipStateSuppressed) return false;
      e.tag = XL_CHIP_STATE;
      // A state frame becomes a chip-state event with no error counters; they stay 0.
      e.tagData.chipState.busStatus = ChipState(f.state);
      return true;
    default:
      return false;
  }
}

void ReaderLoop(Port* port, ActiveChannel* channel) {
  // The thread name tells these reader threads apart in the process's thread list.
  prctl(PR_SET_NAME, "xl-reader", 0, 0, 0);  // told apart in the process's thread list
  canbus::BusFrame frame;
  while (!port->stop.load()) {
    // The 200 ms wait bounds how long the reader takes to notice the stop flag when nothing
    // arrives.
    const auto r = channel->endpoint->Receive(frame, std::chrono::milliseconds(200));
    // Losses inside the endpoint are checked on every pass, also after a timeout, and become a
    // pending overrun just like a full port queue.
    if (channel->endpoint->TakeOverruns() > 0) {
      std::lock_guard lock(port->mutex);
      port->overrunPending = true;
    }
    // A closed endpoint, as after ShutDown, ends the thread at once.
    if (r == canbus::ReceiveResult::Closed) break;
    if (r != canbus::ReceiveResult::Frame) continue;
    XLevent event;
    if (ToEvent(*port, *channel, frame, event)) Push(*port, event);
  }
}

// Order matters: the stop flag is set, the channels are taken out under the mutex, the endpoints
// are closed and the readers joined without the mutex (they take it themselves while pushing), and
// only then are locks and the notification released.
void ShutDown(Port& port) {
  port.stop = true;
  std::map<int, std::unique_ptr<ActiveChannel>> active;
  {
    std::lock_guard lock(port.mutex);
    active.swap(port.active);
  }
  // Closing ends the readers' waits at once.
  for (auto& [index, channel] : active) channel->endpoint->Close();
  for (auto& [index, channel] : active)
    if (channel->reader.joinable()) channel->reader.join();
  std::lock_guard lock(port.mutex);
  port.locks.clear();
  // The notification handle is closed here, so a caller's copy of it is no longer valid after the
  // port closes.
  if (port.notify >= 0) close(port.notify);
  port.notify = -1;
}

// Lets the control file make an entry point fail with a chosen status; the value is cast to the
// entry point's result type.
template <typename T>
bool Injected(const char* entry, T& result) {
  if (auto failure = vendor::InjectedFailure(kVendor, entry)) {
    result = static_cast<T>(*failure);
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

XL_EXPORT XLstatus xlOpenDriver(void) {
  XLstatus s;
  // An injected failure leaves the open count unchanged.
  if (Injected("xlOpenDriver", s)) return s;
  std::lock_guard lock(Lib().mutex);
  ++Lib().driverOpens;
  return XL_SUCCESS;
}

XL_EXPORT XLstatus xlCloseDriver(void) {
  XLstatus s;
  if (Injected("xlCloseDriver", s)) return s;
  std::vector<std::shared_ptr<Port>> closing;
  {
    auto& lib = Lib();
    std::lock_guard lock(lib.mutex);
    // Opens and closes are counted: only the close that takes the count to zero shuts the ports
    // down, and a close without an open changes nothing.
    if (lib.driverOpens > 0 && --lib.driverOpens == 0) {
      for (auto& [handle, port] : lib.ports) closing.push_back(port);
      lib.ports.clear();
    }
  }
  // Ports are shut down outside the library mutex, because ShutDown waits for reader threads.
  for (auto& port : closing) ShutDown(*port);
  return XL_SUCCESS;
}

XL_EXPORT XLstatus xlGetDriverConfig(XLdriverConfig* config) {
  XLstatus s;
  if (Injected("xlGetDriverConfig", s)) return s;
  if (!config) return XL_ERR_WRONG_PARAMETER;
  std::memset(config, 0, sizeof *config);
  // The version reported comes from the control file, with a built-in default.
  config->dllVersion = static_cast<std::uint32_t>(vendor::SettingInt(kVendor, "version", 0x0B000000));
  const auto channels = ReadChannels();
  config->channelCount = static_cast<std::uint32_t>(channels.size());
  for (std::size_t i = 0; i < channels.size(); ++i) {
    auto& c = config->channel[i];
    std::strncpy(c.name, channels[i].name.c_str(), XL_MAX_NAME - 1);
    c.hwType = static_cast<std::uint8_t>(channels[i].hwType);
    c.hwIndex = static_cast<std::uint8_t>(channels[i].hwIndex);
    c.hwChannel = static_cast<std::uint8_t>(channels[i].hwChannel);
    c.channelIndex = static_cast<std::uint8_t>(i);
    c.transceiverType = static_cast<std::uint16_t>(channels[i].transceiver);
    // The mask bit is the channel's position in the configuration: channel 2 of the list gets bit
    // 1, value 2.
    c.channelMask = XLaccess{1} << i;
    // A channel without a transceiver reports no bus capability, matching the refusal in
    // xlActivateChannel.
    c.channelBusCapabilities = channels[i].transceiver ? static_cast<std::uint32_t>(XL_BUS_TYPE_CAN) : 0u;
  }
  return XL_SUCCESS;
}

XL_EXPORT XLstatus xlGetApplConfig(const char* appName, unsigned appChannel, unsigned* hwType, unsigned* hwIndex,
                                   unsigned* hwChannel, unsigned busType) {
  XLstatus s;
  if (Injected("xlGetApplConfig", s)) return s;
  if (!appName || !hwType || !hwIndex || !hwChannel) return XL_ERR_WRONG_PARAMETER;
  // The library mutex serializes reads and rewrites of the configuration file within this process.
  std::lock_guard lock(Lib().mutex);
  for (const auto& e : ReadApplConfig()) {
    if (e.appName == appName && e.appChannel == appChannel && e.busType == busType) {
      *hwType = e.hwType;
      *hwIndex = e.hwIndex;
      *hwChannel = e.hwChannel;
      return XL_SUCCESS;
    }
  }
  // No assignment for this name, channel and bus type is reported as an invalid channel, and the
  // outputs are left unchanged.
  return XL_ERR_INVALID_CHANNEL;
}

XL_EXPORT XLstatus xlSetApplConfig(const char* appName, unsigned appChannel, unsigned hwType, unsigned hwIndex,
                                   unsigned hwChannel, unsigned busType) {
  XLstatus s;
  if (Injected("xlSetApplConfig", s)) return s;
  // An empty name, or one holding a newline, is refused, because the name takes the rest of its
  // line in the file.
  if (!appName || !*appName || std::strchr(appName, '\n')) return XL_ERR_WRONG_PARAMETER;
  std::lock_guard lock(Lib().mutex);
  auto entries = ReadApplConfig();
  // An existing assignment with the same name, channel and bus type is replaced, so there is at
  // most one per key; the new one goes to the end.
  std::erase_if(entries, [&](const ApplEntry& e) {
    return e.appName == appName && e.appChannel == appChannel && e.busType == busType;
  });
  entries.push_back({busType, appChannel, hwType, hwIndex, hwChannel, appName});
  return WriteApplConfig(entries) ? XL_SUCCESS : XL_ERROR;
}

XL_EXPORT XLaccess xlGetChannelMask(int hwType, int hwIndex, int hwChannel) {
  XLaccess injected;
  if (Injected("xlGetChannelMask", injected)) return injected;
  const auto channels = ReadChannels();
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const auto& c = channels[i];
    // Compared as ints, so a negative argument never matches a configured channel.
    if (static_cast<int>(c.hwType) == hwType && static_cast<int>(c.hwIndex) == hwIndex &&
        static_cast<int>(c.hwChannel) == hwChannel)
      return XLaccess{1} << i;
  }
  // An unknown hardware triple yields an empty mask.
  return 0;
}

XL_EXPORT XLstatus xlOpenPort(XLportHandle* portHandle, const char* userName, XLaccess accessMask,
                              XLaccess* permissionMask, unsigned rxQueueSize, unsigned interfaceVersion,
                              unsigned busType) {
  // The handle is set to -1 before any other check, so every later failure, injected ones
  // included, leaves no port handle behind.
  if (!portHandle) return XL_ERR_WRONG_PARAMETER;
  *portHandle = -1;
  XLstatus s;
  if (Injected("xlOpenPort", s)) return s;
  // The queue size must be between 1 and 65536 events.
  if (!userName || busType != XL_BUS_TYPE_CAN || rxQueueSize == 0 || rxQueueSize > 65536 ||
      interfaceVersion != XL_INTERFACE_VERSION)
    return XL_ERR_WRONG_PARAMETER;
  auto port = std::make_shared<Port>();
  port->channels = ReadChannels();
  port->bus = canbus::DefaultBusName();
  port->depth = rxQueueSize;
  for (std::size_t i = 0; i < port->channels.size(); ++i)
    if (accessMask & (XLaccess{1} << i)) port->access |= XLaccess{1} << i;
  if (port->access == 0) return XL_ERR_INVALID_ACCESS;
  // Init access is sought only for channels that are both asked for and accessible; a null
  // permission mask asks for none.
  const XLaccess wanted = permissionMask ? (*permissionMask & port->access) : 0;
  for (std::size_t i = 0; i < port->channels.size(); ++i) {
    if (!(wanted & (XLaccess{1} << i))) continue;
    vendor::DeviceLock lock = LockChannel(port->bus, port->channels[i]);
    // A channel already locked, in this or another process, is left without init access; the port
    // still opens with plain access to it.
    if (!lock) continue;
    port->locks[static_cast<int>(i)] = std::move(lock);
    port->permission |= XLaccess{1} << i;
  }
  // The caller learns which channels it received init access to, which may be fewer than it asked
  // for.
  if (permissionMask) *permissionMask = port->permission;
  auto& lib = Lib();
  std::lock_guard lock(lib.mutex);
  // Without an open driver the port is refused.
  if (lib.driverOpens == 0) return XL_ERR_CANNOT_OPEN_DRIVER;
  port->handle = lib.nextPort++;
  if (lib.nextPort > 0x7FFF) lib.nextPort = 1;
  lib.ports[port->handle] = port;
  *portHandle = port->handle;
  return XL_SUCCESS;
}

XL_EXPORT XLstatus xlClosePort(XLportHandle handle) {
  XLstatus s;
  if (Injected("xlClosePort", s)) return s;
  std::shared_ptr<Port> port;
  {
    auto& lib = Lib();
    std::lock_guard lock(lib.mutex);
    auto it = lib.ports.find(handle);
    if (it == lib.ports.end()) return XL_ERR_WRONG_PARAMETER;
    port = it->second;
    lib.ports.erase(it);
  }
  ShutDown(*port);
  return XL_SUCCESS;
}

XL_EXPORT XLstatus xlCanSetChannelBitrate(XLportHandle handle, XLaccess accessMask, unsigned long bitRate) {
  XLstatus s;
  if (Injected("xlCanSetChannelBitrate", s)) return s;
  // Holding the shared reference keeps the port alive while it is used, even if it is closed
  // meanwhile.
  auto port = FindPort(handle);
  if (!port) return XL_ERR_WRONG_PARAMETER;
  if (bitRate < 5000 || bitRate > 1000000) return XL_ERR_WRONG_PARAMETER;
  if ((accessMask & port->access) == 0) return XL_ERR_WRONG_PARAMETER;
  // Each selected accessible channel needs init access; one without it fails the whole call before
  // any rate changes.
  if ((accessMask & port->access & ~port->permission) != 0) return XL_ERR_INVALID_ACCESS;
  // The port's mutex is held while the library mutex is taken inside the loop.
  std::lock_guard portLock(port->mutex);
  for (std::size_t i = 0; i < port->channels.size(); ++i) {
    if (!(accessMask & port->access & (XLaccess{1} << i))) continue;
    {
      std::lock_guard lock(Lib().mutex);
      // The rate is recorded even for channels not yet active, so a later activation uses it.
      Lib().bitRates[RateKey(port->bus, static_cast<int>(i))] = static_cast<std::uint32_t>(bitRate);
    }
    auto it = port->active.find(static_cast<int>(i));
    // An active channel gets the new rate at once; a failure returns immediately, leaving the
    // channels already handled at the new rate.
    if (it != port->active.end() && !it->second->endpoint->SetBitRate(static_cast<std::uint32_t>(bitRate)))
      return XL_ERROR;
  }
  return XL_SUCCESS;
}

XL_EXPORT XLstatus xlCanSetReceiveMode(XLportHandle handle, unsigned char errorFrameSuppress,
                                       unsigned char chipStateSuppress) {
  XLstatus s;
  if (Injected("xlCanSetReceiveMode", s)) return s;
  auto port = FindPort(handle);
  if (!port) return XL_ERR_WRONG_PARAMETER;
  // The flags take effect for events the reader threads turn out from then on; events already
  // queued stay.
  port->errorFramesSuppressed = errorFrameSuppress != 0;
  port->chipStateSuppressed = chipStateSuppress != 0;
  return XL_SUCCESS;
}

XL_EXPORT XLstatus xlCanSetChannelMode(XLportHandle handle, XLaccess accessMask, int tx, int /*txrq*/) {
  XLstatus s;
  if (Injected("xlCanSetChannelMode", s)) return s;
  auto port = FindPort(handle);
  if (!port) return XL_ERR_WRONG_PARAMETER;
  if ((accessMask & port->access) == 0) return XL_ERR_WRONG_PARAMETER;
  // The accessMask is only checked for a non-empty overlap; the echo setting applies to the whole
  // port.
  port->txEcho = tx != 0;
  return XL_SUCCESS;
}

XL_EXPORT XLstatus xlActivateChannel(XLportHandle handle, XLaccess accessMask, unsigned busType, unsigned flags) {
  XLstatus s;
  if (Injected("xlActivateChannel", s)) return s;
  auto port = FindPort(handle);
  if (!port || busType != XL_BUS_TYPE_CAN) return XL_ERR_WRONG_PARAMETER;
  if ((accessMask & port->access) == 0) return XL_ERR_WRONG_PARAMETER;
  std::lock_guard portLock(port->mutex);
  // Clearing the clock base happens before any channel starts, so the first events already count
  // from the reset.
  if (flags & XL_ACTIVATE_RESET_CLOCK) port->clockBaseNs = NowNs();
  for (std::size_t i = 0; i < port->channels.size(); ++i) {
    const int index = static_cast<int>(i);
    // Channels already active are left as they are, so activating twice does not start a second
    // reader.
    if (!(accessMask & port->access & (XLaccess{1} << i)) || port->active.count(index)) continue;
    // A missing transceiver stops the call, but channels activated earlier in this loop stay
    // active.
    if (port->channels[i].transceiver == 0) return XL_ERR_HW_NOT_PRESENT;
    // Without a stored rate the channel runs at 500000 bit/s.
    std::uint32_t rate = kDefaultBitRate;
    {
      std::lock_guard lock(Lib().mutex);
      auto it = Lib().bitRates.find(RateKey(port->bus, index));
      if (it != Lib().bitRates.end()) rate = it->second;
    }
    canbus::EndpointOptions options;
    options.bus = port->bus;
    options.bitRate = rate;
    options.receiveDepth = port->depth;
    // Own frames are always received; TakeEcho later decides from each frame's entry whether the
    // port reports it.
    options.receiveOwn = true;  // echo is filtered by the channel mode
    options.errorFrames = true;
    auto endpoint = canbus::Endpoint::Open(options);
    if (!endpoint) return XL_ERR_HW_NOT_PRESENT;
    auto channel = std::make_unique<ActiveChannel>();
    channel->index = index;
    channel->endpoint = std::move(endpoint);
    // The reader gets raw pointers; the port's active map owns the channel, and ShutDown joins the
    // thread before that map is released.
    channel->reader = std::thread(ReaderLoop, port.get(), channel.get());
    port->active[index] = std::move(channel);
  }
  return XL_SUCCESS;
}

XL_EXPORT XLstatus xlSetNotification(XLportHandle handle, XLhandle* notifyHandle, int queueLevel) {
  XLstatus s;
  if (Injected("xlSetNotification", s)) return s;
  auto port = FindPort(handle);
  if (!port || !notifyHandle || queueLevel < 1) return XL_ERR_WRONG_PARAMETER;
  std::lock_guard lock(port->mutex);
  // One eventfd per port, created on the first call; later calls only change the level and hand
  // out the same handle.
  if (port->notify < 0) port->notify = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (port->notify < 0) return XL_ERROR;
  // A level above the queue depth is lowered to the depth, since the queue could never reach it.
  port->notifyLevel = std::min<int>(queueLevel, static_cast<int>(port->depth));
  // If the queue already holds the level, the handle is signalled at once so the caller does not
  // wait for an event that has already arrived.
  if (port->queue.size() >= static_cast<std::size_t>(port->notifyLevel)) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(port->notify, &one, sizeof one);
  }
  *notifyHandle = port->notify;
  return XL_SUCCESS;
}

XL_EXPORT XLstatus xlReceive(XLportHandle handle, unsigned* eventCount, XLevent* events) {
  XLstatus s;
  if (Injected("xlReceive", s)) return s;
  // On entry eventCount holds the room in the events array; on success it holds the number of
  // events copied.
  if (!eventCount || !events || *eventCount == 0) return XL_ERR_WRONG_PARAMETER;
  auto port = FindPort(handle);
  if (!port) return XL_ERR_WRONG_PARAMETER;
  std::lock_guard lock(port->mutex);
  unsigned n = 0;
  // Events leave the queue oldest first, as many as fit in the caller's array.
  while (n < *eventCount && !port->queue.empty()) {
    events[n++] = port->queue.front();
    port->queue.pop_front();
  }
  *eventCount = n;
  // An empty queue sets the count to 0 and reports XL_ERR_QUEUE_IS_EMPTY.
  return n ? XL_SUCCESS : XL_ERR_QUEUE_IS_EMPTY;
}

XL_EXPORT XLstatus xlCanTransmit(XLportHandle handle, XLaccess accessMask, unsigned* messageCount, void* messages) {
  XLstatus s;
  if (Injected("xlCanTransmit", s)) return s;
  if (!messageCount || !messages) return XL_ERR_WRONG_PARAMETER;
  auto port = FindPort(handle);
  if (!port || (accessMask & port->access) == 0) return XL_ERR_WRONG_PARAMETER;
  // The messages are read as XLevent records, each tagged XL_TRANSMIT_MSG.
  const auto* events = static_cast<const XLevent*>(messages);
  std::lock_guard lock(port->mutex);
  std::vector<ActiveChannel*> targets;
  for (auto& [index, channel] : port->active)
    if (accessMask & (XLaccess{1} << index)) targets.push_back(channel.get());
  // With no active channel among those selected there is nowhere to send, and the port is reported
  // offline.
  if (targets.empty()) return XL_ERR_PORT_IS_OFFLINE;
  unsigned sent = 0;
  for (; sent < *messageCount; ++sent) {
    const XLevent& e = events[sent];
    if (e.tag != XL_TRANSMIT_MSG) return XL_ERR_WRONG_PARAMETER;
    canbus::BusFrame frame;
    const bool extended = e.tagData.msg.id & XL_CAN_EXT_MSG_ID;
    // Bit 31 selects the identifier width: an extended identifier keeps its low 29 bits and a
    // standard one its low 11 bits, e.g. 0x80000123 becomes extended 0x123.
    frame.id = e.tagData.msg.id & (extended ? 0x1FFFFFFFu : 0x7FFu);
    frame.flags = (extended ? canbus::BusFrame::Extended : 0) |
                  ((e.tagData.msg.flags & XL_CAN_MSG_FLAG_REMOTE_FRAME) ? canbus::BusFrame::Remote : 0);
    frame.length = static_cast<std::uint8_t>(std::min<unsigned>(e.tagData.msg.dlc, 8));
    std::memcpy(frame.data, e.tagData.msg.data, 8);
    // Each message goes to every target channel before the next message is sent.
    for (auto* channel : targets) {
      if (!channel->endpoint->Send(frame)) {
        *messageCount = sent;
        return channel->endpoint->State() == canbus::BusFrame::BusOff ? XL_ERR_TX_NOT_POSSIBLE
                                                                      : XL_ERR_QUEUE_IS_FULL;
      }
      if (channel->sent.size() >= kMaxSentFrames) channel->sent.pop_front();
      // Each sent frame is remembered with the current echo setting, so a later change to the
      // channel mode does not alter frames already sent.
      channel->sent.push_back({frame, port->txEcho.load()});
    }
  }
  *messageCount = sent;
  return XL_SUCCESS;
}

// The loader's tests use a variant of the library built without this entry point.
#ifndef CORVAN_XL_WITHOUT_RESET_ACCEPTANCE
XL_EXPORT XLstatus xlCanResetAcceptance(XLportHandle handle, XLaccess accessMask, unsigned idRange) {
  XLstatus s;
  if (Injected("xlCanResetAcceptance", s)) return s;
  auto port = FindPort(handle);
  // Only XL_CAN_STD and XL_CAN_EXT are valid ranges.
  if (!port || (accessMask & port->access) == 0 || (idRange != XL_CAN_STD && idRange != XL_CAN_EXT))
    return XL_ERR_WRONG_PARAMETER;
  std::lock_guard lock(port->mutex);
  // Extended identifiers are never filtered, so resetting the extended range leaves nothing to
  // change.
  if (idRange == XL_CAN_STD) {
    port->stdFilterOpen = true;
    port->stdRanges.clear();
  }
  return XL_SUCCESS;
}
#endif

// The first range closes the filter to every other standard identifier; later
// ranges widen it.
XL_EXPORT XLstatus xlCanAddAcceptanceRange(XLportHandle handle, XLaccess accessMask, unsigned long firstId,
                                           unsigned long lastId) {
  XLstatus s;
  if (Injected("xlCanAddAcceptanceRange", s)) return s;
  auto port = FindPort(handle);
  // A range starting above 0x7FF lies outside the standard identifiers and is refused.
  if (!port || (accessMask & port->access) == 0 || firstId > lastId || firstId > 0x7FF)
    return XL_ERR_WRONG_PARAMETER;
  // The upper end is cut to the largest standard identifier: a range 0x700 to 0xFFFF becomes 0x700
  // to 0x7FF.
  lastId = std::min<unsigned long>(lastId, 0x7FF);
  std::lock_guard lock(port->mutex);
  // Closing the open filter and adding the range happen under one lock, so a reader never sees a
  // closed filter that has no ranges yet.
  port->stdFilterOpen = false;
  port->stdRanges.emplace_back(static_cast<std::uint32_t>(firstId), static_cast<std::uint32_t>(lastId));
  return XL_SUCCESS;
}

}  // extern "C"
