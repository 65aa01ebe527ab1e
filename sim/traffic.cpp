/*
 * Generates CAN traffic on a bus from a TrafficConfig and records what it hears. Start opens one
 * endpoint and one thread whose Run loop alternates between Work and a bounded wait for received
 * frames. Work sends due periodic frames, saturating frames in turn, timed single frames and
 * injected error events. Timing begins at once, or when a data frame with startAfterId is heard.
 * Heard frames go into a bounded deque under heardLock, and one condition variable wakes both
 * WaitForHeard on new frames and WaitUntilSent on send progress. The lower part turns the traffic
 * command-line options into the config.
 */
#include "sim/traffic.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "sim/text_values.h"

namespace sim {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// The longest the thread waits for a frame before it looks at the clock again.
constexpr nanoseconds kLongestWait = std::chrono::milliseconds(50);

// Length is clamped to 8; a larger value sends 8 bytes.
canbus::BusFrame Frame(std::uint32_t id, bool extended, bool remote, std::uint8_t length) {
  canbus::BusFrame frame;
  frame.id = id;
  frame.length = std::min<std::uint8_t>(length, 8);
  frame.flags = static_cast<std::uint8_t>((extended ? canbus::BusFrame::Extended : 0) |
                                          (remote ? canbus::BusFrame::Remote : 0));
  return frame;
}

// Frame bits times 1e9 over the bit rate, with 0 treated as 1; if FrameBits gives 125 at 250000
// bit/s, that is 500000 ns.
nanoseconds WireTime(const canbus::BusFrame& frame, std::uint32_t bitRate) {
  return nanoseconds(static_cast<std::int64_t>(canbus::FrameBits(frame)) * 1000000000 / std::max<std::uint32_t>(bitRate, 1));
}

}  // namespace

// Reads the counter SendStream stamps, little-endian from up to the first four bytes; bytes 01 02
// of a two-byte frame give 0x0201.
std::uint32_t StreamCounter(const canbus::BusFrame& frame) {
  std::uint32_t counter = 0;
  for (int i = 0; i < 4 && i < frame.length; ++i) counter |= static_cast<std::uint32_t>(frame.data[i]) << (8 * i);
  return counter;
}

struct TrafficService::Impl {
  // sent is sized once to the stream count, since a vector of atomics cannot grow later.
  explicit Impl(TrafficConfig c) : config(std::move(c)), sent(config.streams.size()) {}

  TrafficConfig config;
  std::string bus;
  std::unique_ptr<canbus::Endpoint> endpoint;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> started{false};
  std::vector<std::atomic<std::uint64_t>> sent;
  std::atomic<std::uint64_t> singlesSent{0};
  std::atomic<std::uint64_t> errors{0};
  std::atomic<std::uint64_t> refused{0};

  mutable std::mutex heardLock;
  mutable std::condition_variable heardChanged;
  std::deque<HeardFrame> heard;
  // Counts every frame ever recorded, also those trimmed from heard or cleared, so sequences stay
  // unique and increasing.
  std::uint64_t heardCount = 0;

  // Thread state.
  SteadyClock::time_point origin;
  // Per stream, the next send time; set by Begin, like the fields below, and used only after it.
  std::vector<SteadyClock::time_point> due;
  // When the bus is estimated to finish the frames already handed over.
  SteadyClock::time_point wireFree;
  std::size_t nextSaturated = 0;
  std::size_t nextSingle = 0;
  SteadyClock::time_point nextError;

  // Runs on the thread. The oldest frames go once recordLimit is passed, and waiters are notified
  // after the lock is released.
  void Record(const canbus::BusFrame& frame) {
    {
      std::lock_guard lock(heardLock);
      heard.push_back({heardCount++, frame});
      while (heard.size() > config.recordLimit) heard.pop_front();
    }
    heardChanged.notify_all();
    if (!started.load() && config.startAfterId && frame.kind == canbus::BusFrame::Data &&
        frame.id == *config.startAfterId)
      Begin(SteadyClock::now());
  }

  void Begin(SteadyClock::time_point now) {
    origin = now;
    // Every periodic stream is due at once.
    due.assign(config.streams.size(), now);
    wireFree = now;
    // Without error events the time stays at its end: adding "never" to now overflows.
    nextError = config.errorsPerSecond > 0 ? now + Interval(config.errorsPerSecond) : SteadyClock::time_point::max();
    started.store(true);
  }

  // 4 per second gives 250 ms.
  static nanoseconds Interval(double perSecond) {
    return perSecond > 0 ? nanoseconds(static_cast<std::int64_t>(1e9 / perSecond)) : nanoseconds::max();
  }

  // A count of 0 means the stream never finishes.
  bool StreamDone(std::size_t n) const {
    return config.streams[n].count != 0 && sent[n].load() >= config.streams[n].count;
  }

  // Sends the stream's next frame; false when the transmit queue is full.
  bool SendStream(std::size_t n, SteadyClock::time_point now) {
    const TrafficStream& s = config.streams[n];
    canbus::BusFrame frame = Frame(s.id, s.extended, s.remote, s.length);
    // The frames already sent on this stream become the payload, little-endian in bytes 0-3;
    // remote frames carry none.
    const std::uint64_t counter = sent[n].load();
    if (!s.remote)
      for (int i = 0; i < 4; ++i) frame.data[i] = static_cast<std::uint8_t>(counter >> (8 * i));
    if (!endpoint->Send(frame)) {
      refused.fetch_add(1);
      return false;
    }
    // The counter advances only on success, so a refused frame is tried again with the same
    // number.
    sent[n].fetch_add(1);
    // If the bus went idle, wireFree restarts from now, so idle time is not counted as capacity.
    wireFree = std::max(wireFree, now) + WireTime(frame, config.bitRate);
    return true;
  }

  // Does what is due; gives when to look again.
  SteadyClock::time_point Work(SteadyClock::time_point now) {
    // Each part below can only pull the wake earlier than the 50 ms ceiling.
    SteadyClock::time_point wake = now + kLongestWait;
    if (!started.load()) return wake;
    bool saturating = false;
    for (std::size_t n = 0; n < config.streams.size(); ++n) {
      if (StreamDone(n)) continue;
      const TrafficStream& s = config.streams[n];
      // A period of zero or less marks a saturating stream, handled after this loop.
      if (s.period.count() <= 0) {
        saturating = true;
        continue;
      }
      // Missed periods are sent together: with a 10 ms period and due 25 ms late, three frames go
      // out and due lands 5 ms ahead. On refusal, the thread looks again after one frame's wire
      // time.
      while (due[n] <= now && !StreamDone(n)) {
        if (!SendStream(n, now)) {
          wake = std::min(wake, now + WireTime(Frame(s.id, s.extended, s.remote, s.length), config.bitRate));
          break;
        }
        due[n] += s.period;
      }
      if (!StreamDone(n)) wake = std::min(wake, due[n]);
    }
    if (saturating) {
      // Round robin over the saturating streams, as far ahead as the lead.
      const nanoseconds lead = std::max<nanoseconds>(config.saturateLead, std::chrono::microseconds(100));
      const std::size_t streams = config.streams.size();
      while (wireFree < now + lead) {
        std::size_t n = nextSaturated, tried = 0;
        // Periodic and finished streams are skipped; having tried every stream means none is left
        // to saturate.
        while (tried < streams && (config.streams[n].period.count() > 0 || StreamDone(n))) {
          n = (n + 1) % streams;
          ++tried;
        }
        if (tried == streams) break;
        // The next search starts after the stream just used, so saturating streams take turns.
        nextSaturated = (n + 1) % streams;
        if (!SendStream(n, now)) {
          wireFree = now + lead;  // the queue is full: come back when it has room
          break;
        }
      }
      // The thread comes back once half the lead has drained: with a 1 ms lead and wireFree at now
      // + 1.2 ms, it wakes at now + 0.7 ms.
      wake = std::min(wake, wireFree - lead / 2);
    }
    // Singles are kept sorted by at, so the loop stops at the first not yet due; a refused one
    // stays next and is tried again on a later pass.
    while (nextSingle < config.singles.size() && origin + config.singles[nextSingle].at <= now) {
      const TrafficSingle& single = config.singles[nextSingle];
      canbus::BusFrame frame = Frame(single.id, single.extended, single.remote, single.length);
      std::copy(std::begin(single.data), std::end(single.data), frame.data);
      if (!endpoint->Send(frame)) {
        refused.fetch_add(1);
        break;
      }
      singlesSent.fetch_add(1);
      ++nextSingle;
    }
    if (nextSingle < config.singles.size()) wake = std::min(wake, origin + config.singles[nextSingle].at);
    if (config.errorsPerSecond > 0) {
      // An errorCount of 0 means no limit; missed events are injected together.
      while (nextError <= now && (config.errorCount == 0 || errors.load() < config.errorCount)) {
        canbus::faults::InjectErrorFrame(bus, config.bitRate);
        errors.fetch_add(1);
        nextError += Interval(config.errorsPerSecond);
      }
      // Once the count is reached, error timing no longer shortens the wait.
      if (config.errorCount == 0 || errors.load() < config.errorCount) wake = std::min(wake, nextError);
    }
    return wake;
  }

  // Everything sent so far; Run compares it across Work to see whether anything went out.
  std::uint64_t Progress() const {
    std::uint64_t total = singlesSent.load();
    for (const auto& n : sent) total += n.load();
    return total;
  }

  void Run() {
    // Otherwise Record calls Begin when the start identifier is heard.
    if (!config.startAfterId) Begin(SteadyClock::now());
    canbus::BusFrame frame;
    while (!stop.load()) {
      const SteadyClock::time_point now = SteadyClock::now();
      const std::uint64_t before = Progress();
      const SteadyClock::time_point wake = Work(now);
      if (Progress() != before) {
        // Wakes WaitUntilSent; taking the lock first keeps the wake from
        // falling between its look and its wait.
        { std::lock_guard lock(heardLock); }
        heardChanged.notify_all();
      }
      // A wake already past gives a zero wait instead of a negative one.
      const nanoseconds wait = std::max(nanoseconds(0), std::chrono::duration_cast<nanoseconds>(wake - now));
      const canbus::ReceiveResult result = endpoint->Receive(frame, wait);
      if (result == canbus::ReceiveResult::Closed) break;
      if (result != canbus::ReceiveResult::Frame) continue;
      Record(frame);
      // Takes what else is waiting, a bounded number at a time so sending goes on.
      for (int more = 0; more < 256 && endpoint->Receive(frame, nanoseconds(0)) == canbus::ReceiveResult::Frame; ++more)
        Record(frame);
    }
  }
};

TrafficService::TrafficService(TrafficConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

TrafficService::~TrafficService() { Stop(); }

bool TrafficService::Start(const std::string& bus, std::string* error) {
  // Stop joins the thread, so a later Start opens a new endpoint and thread.
  if (impl_->thread.joinable()) return true;
  canbus::EndpointOptions options;
  options.bus = bus;
  options.bitRate = impl_->config.bitRate;
  options.receiveDepth = 65536;  // a saturated bus for a while between wake-ups
  options.errorFrames = true;
  impl_->endpoint = canbus::Endpoint::Open(options, error);
  if (!impl_->endpoint) return false;
  impl_->bus = bus;
  // Cleared so that a Start after Stop runs its loop.
  impl_->stop.store(false);
  // The thread uses the raw Impl; the destructor calls Stop, which joins it before impl_ goes.
  impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
  return true;
}

void TrafficService::Stop() {
  // The thread sees stop after its current Receive returns, and that wait is at most kLongestWait
  // past its Work.
  impl_->stop.store(true);
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->endpoint) impl_->endpoint->Close();
  impl_->endpoint.reset();
}

bool TrafficService::Started() const { return impl_->started.load(); }
std::uint64_t TrafficService::Sent(std::size_t stream) const {
  // An out-of-range stream gives 0.
  return stream < impl_->sent.size() ? impl_->sent[stream].load() : 0;
}
std::uint64_t TrafficService::SinglesSent() const { return impl_->singlesSent.load(); }
std::uint64_t TrafficService::ErrorsInjected() const { return impl_->errors.load(); }
std::uint64_t TrafficService::Refused() const { return impl_->refused.load(); }

std::uint64_t TrafficService::HeardCount() const {
  std::lock_guard lock(impl_->heardLock);
  return impl_->heardCount;
}

std::vector<HeardFrame> TrafficService::Heard() const {
  std::lock_guard lock(impl_->heardLock);
  return {impl_->heard.begin(), impl_->heard.end()};
}

// heardCount is kept, so sequence numbers go on after a clear.
void TrafficService::ClearHeard() {
  std::lock_guard lock(impl_->heardLock);
  impl_->heard.clear();
}

// The first pass matches from fromSequence. Afterwards looked moves to heardCount, so later passes
// test only newer frames. A timeout gives nothing only if no frame came in since the last pass.
// Frames trimmed by recordLimit before a pass are never tested.
std::optional<HeardFrame> TrafficService::WaitForHeard(const std::function<bool(const HeardFrame&)>& match,
                                                       std::chrono::milliseconds deadline,
                                                       std::uint64_t fromSequence) const {
  std::unique_lock lock(impl_->heardLock);
  const auto until = SteadyClock::now() + deadline;
  std::uint64_t looked = fromSequence;
  for (;;) {
    for (const HeardFrame& h : impl_->heard) {
      if (h.sequence < looked) continue;
      if (match(h)) return h;
    }
    looked = std::max(looked, impl_->heardCount);
    if (impl_->heardChanged.wait_until(lock, until) == std::cv_status::timeout && impl_->heardCount == looked)
      return std::nullopt;
  }
}

bool TrafficService::WaitUntilSent(std::chrono::milliseconds deadline) const {
  // A stream with count 0 never counts as done, so with one configured this waits out the deadline
  // and returns false.
  const auto done = [this] {
    for (std::size_t n = 0; n < impl_->config.streams.size(); ++n)
      if (impl_->config.streams[n].count == 0 || impl_->sent[n].load() < impl_->config.streams[n].count) return false;
    return impl_->singlesSent.load() >= impl_->config.singles.size();
  };
  std::unique_lock lock(impl_->heardLock);
  return impl_->heardChanged.wait_until(lock, SteadyClock::now() + deadline, done);
}

// --- command line ---

namespace {

// "key=value" items separated by commas; a bare word is a key without value.
std::vector<std::pair<std::string, std::string>> Items(std::string_view text) {
  // "id=0x100, ext ,len=8" gives (id, 0x100), (ext, empty), (len, 8); an empty item between two
  // commas gives an empty key.
  std::vector<std::pair<std::string, std::string>> items;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = Trim(text.substr(0, comma));
    const std::size_t equals = item.find('=');
    items.emplace_back(std::string(Trim(item.substr(0, equals))),
                       equals == std::string_view::npos ? std::string() : std::string(Trim(item.substr(equals + 1))));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// The frame keys both streams and singles take.
bool FrameKey(const std::string& key, const std::string& value, std::uint32_t& id, bool& extended, bool& remote,
              std::uint8_t& length, std::string* error, bool& taken) {
  // taken tells the caller whether the key was a frame key, so only other keys reach the caller's
  // own checks.
  taken = true;
  if (key == "id") {
    const auto v = ParseUnsigned(value, 0x1FFFFFFF);
    if (!v) return Fail(error, "id takes an identifier up to 0x1FFFFFFF");
    id = static_cast<std::uint32_t>(*v);
  } else if (key == "ext") {
    // ext and rtr ignore their value, so "ext=no" still sets it.
    extended = true;
  } else if (key == "rtr") {
    remote = true;
  } else if (key == "len") {
    const auto v = ParseUnsigned(value, 8);
    if (!v) return Fail(error, "len takes 0 to 8");
    length = static_cast<std::uint8_t>(*v);
  } else {
    taken = false;
  }
  return true;
}

}  // namespace

bool IsTrafficOption(std::string_view option) {
  return option == "--stream" || option == "--single" || option == "--errors" || option == "--start-after";
}

bool ParseTrafficOption(std::string_view option, std::string_view value, TrafficConfig& config, std::string* error) {
  const std::string name(option);
  if (option == "--start-after") {
    const auto v = ParseUnsigned(Trim(value), 0x1FFFFFFF);
    if (!v) return Fail(error, "--start-after takes an identifier up to 0x1FFFFFFF");
    config.startAfterId = static_cast<std::uint32_t>(*v);
    return true;
  }
  // For --errors, per_s sets hasId too, so the id check further down does not apply to it.
  bool hasId = false, hasTiming = false;
  TrafficStream stream;
  TrafficSingle single;
  double errorsPerSecond = 0;
  std::uint64_t errorCount = 0;
  // A repeated key overrides the earlier one.
  for (const auto& [key, v] : Items(value)) {
    bool taken = false;
    if (option == "--stream") {
      if (!FrameKey(key, v, stream.id, stream.extended, stream.remote, stream.length, error, taken)) return false;
      hasId = hasId || key == "id";
      if (taken) continue;
      if (key == "period_ms") {
        const auto ms = ParseUnsigned(v, 3600000);
        if (!ms || *ms == 0) return Fail(error, "period_ms takes 1 to 3600000");
        stream.period = std::chrono::milliseconds(*ms);
        hasTiming = true;
      } else if (key == "saturate") {
        stream.period = {};
        hasTiming = true;
      } else if (key == "count") {
        const auto n = ParseUnsigned(v, 0xFFFFFFFF);
        if (!n) return Fail(error, "count takes a number of frames");
        stream.count = *n;
      } else {
        return Fail(error, name + ": unknown key " + key);
      }
    } else if (option == "--single") {
      if (!FrameKey(key, v, single.id, single.extended, single.remote, single.length, error, taken)) return false;
      hasId = hasId || key == "id";
      if (taken) continue;
      if (key == "at_ms") {
        const auto ms = ParseUnsigned(v, 86400000);
        if (!ms) return Fail(error, "at_ms takes milliseconds");
        single.at = std::chrono::milliseconds(*ms);
        hasTiming = true;
      } else if (key == "data") {
        // "0102" sets data[0] to 1 and data[1] to 2; later bytes keep their defaults.
        if (v.size() % 2 != 0 || v.size() > 16) return Fail(error, "data takes up to 8 bytes as hexadecimal digits");
        for (std::size_t i = 0; i < v.size(); i += 2) {
          const auto byte = ParseUnsigned("0x" + v.substr(i, 2), 0xFF);
          if (!byte) return Fail(error, "data takes up to 8 bytes as hexadecimal digits");
          single.data[i / 2] = static_cast<std::uint8_t>(*byte);
        }
      } else {
        return Fail(error, name + ": unknown key " + key);
      }
    } else if (option == "--errors") {
      if (key == "per_s") {
        const auto n = ParseUnsigned(v, 10000);
        if (!n || *n == 0) return Fail(error, "per_s takes 1 to 10000");
        errorsPerSecond = static_cast<double>(*n);
        hasId = hasTiming = true;
      } else if (key == "count") {
        const auto n = ParseUnsigned(v, 0xFFFFFFFF);
        if (!n) return Fail(error, "count takes a number of events");
        errorCount = *n;
      } else {
        return Fail(error, name + ": unknown key " + key);
      }
    } else {
      return Fail(error, "unknown option " + name);
    }
  }
  // Each --errors replaces the previous settings, whereas streams and singles are appended.
  if (option == "--errors") {
    if (!hasTiming) return Fail(error, "--errors needs per_s=N");
    config.errorsPerSecond = errorsPerSecond;
    config.errorCount = errorCount;
    return true;
  }
  if (!hasId) return Fail(error, name + " needs id=");
  if (option == "--stream") {
    if (!hasTiming) return Fail(error, "--stream needs period_ms=N or saturate");
    // The 11-bit limit is checked after every key, so ext may come after id.
    if (!stream.extended && stream.id > 0x7FF) return Fail(error, "a standard identifier is at most 0x7FF (ext for 29 bits)");
    config.streams.push_back(stream);
  } else {
    if (!hasTiming) return Fail(error, "--single needs at_ms=N");
    if (!single.extended && single.id > 0x7FF) return Fail(error, "a standard identifier is at most 0x7FF (ext for 29 bits)");
    config.singles.push_back(single);
    // The stable sort keeps command-line order for equal at_ms, and Work relies on the sorted
    // order.
    std::stable_sort(config.singles.begin(), config.singles.end(),
                     [](const TrafficSingle& a, const TrafficSingle& b) { return a.at < b.at; });
  }
  return true;
}

}  // namespace sim
