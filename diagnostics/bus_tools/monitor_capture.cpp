/*
 * Keeps the captured frames, the filter list and the trigger pattern behind one mutex. Store runs
 * on whatever thread logs a frame. It adds each new identifier to the filter list, skips frames
 * whose entry is unchecked, stamps times and checks the trigger. The UI side drains the buffer
 * with Take and edits the filter and pattern through the other locked methods. ChangedHook runs
 * after the lock is released, and only when the filter list grew or filled, or the trigger fired.
 */
#include "diagnostics/bus_tools/monitor_capture.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

bool PatternMatches(const TriggerPattern& pattern, const CanFrame& frame) {
  // An invalid pattern never matches; a byte whose compare flag is off matches any value.
  if (!pattern.valid || frame.identifier != pattern.identifier) return false;
  for (std::size_t i = 0; i < 8; ++i)
    if (pattern.compare[i] && frame.data[i] != pattern.value[i]) return false;
  return true;
}

std::optional<std::uint32_t> HexTextToValue(const std::string& text) {
  // More than eight digits is refused so the value fits 32 bits; e.g. "1a3" gives 1*256 + 10*16 +
  // 3 = 419.
  if (text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char raw : text) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
    int digit = 0;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;  // ':' to '@' too: "1:" is no number
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// Cell 0 holds the identifier, cells 1 to 8 the data bytes. The first bad cell stops reading,
// marks the pattern invalid and names its index in badCell; e.g. a byte cell "100" reads as 256,
// above 0xFF, so badCell is that cell.
TriggerGridRead ReadTriggerGrid(const std::array<std::string, 9>& cells) {
  TriggerGridRead read;
  read.pattern.valid = true;
  const auto bad = [&read](int cell) {
    read.pattern.valid = false;
    read.badCell = cell;
    return read;
  };
  const std::optional<std::uint32_t> id = HexTextToValue(cells[0]);
  if (!id || *id > kMaxCanIdentifier) return bad(0);
  read.pattern.identifier = *id;
  for (std::size_t i = 0; i < 8; ++i) {
    // Only an exact uppercase "X" makes a wildcard; "x" goes on to HexTextToValue and fails.
    if (cells[i + 1] == "X") {
      read.pattern.compare[i] = false;
      continue;
    }
    const std::optional<std::uint32_t> value = HexTextToValue(cells[i + 1]);
    if (!value || *value > 0xFF) return bad(static_cast<int>(i + 1));
    read.pattern.compare[i] = true;
    read.pattern.value[i] = static_cast<std::uint8_t>(*value);
  }
  return read;
}

std::string MonitorFilterText(std::uint32_t identifier, std::uint16_t kind) {
  if ((kind & MonitorFrameKind::Error) != 0) return "ERROR";
  char text[16];
  // Identifiers above 0xFFFF print eight digits, others four; e.g. 0x123 gives "0123".
  std::snprintf(text, sizeof text, identifier > 0xFFFF ? "%08X" : "%04X", identifier);
  return text;
}

double MonitorCapture::SystemDays() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count() / 86400.0;
}

MonitorCapture::MonitorCapture(Clock nowDays, std::size_t capacity)
    : now_(std::move(nowDays)), buffer_(capacity > 0 ? capacity : 1) {
  filter_.reserve(kMaxFilterEntries);
  filterKeys_.reserve(kMaxFilterEntries);
  filterIndex_.reserve(kMaxFilterEntries);
}

std::uint64_t MonitorCapture::FilterKey(std::uint32_t identifier, std::uint16_t kind) {
  // Every error frame gets the key 1<<33, above any 32-bit identifier, so error frames share one
  // filter entry and never collide with an identifier.
  return (kind & MonitorFrameKind::Error) != 0 ? (std::uint64_t{1} << 33) : identifier;
}

bool MonitorCapture::CheckTrigger(const CanFrame& frame) const {
  // While debug is armed, the debug trigger flag replaces pattern matching.
  if (CanDebugArmed.load()) return CanDebugTrigger.load();
  std::lock_guard lock(mutex_);
  return PatternMatches(pattern_, frame);
}

void MonitorCapture::Store(const CanFrame& frame, std::uint16_t kind, double time) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    // A full buffer counts the frame as dropped, even when capture is stopped, until Take empties
    // it.
    if (count_ >= buffer_.size()) {
      dropped_.fetch_add(1);
      return;
    }
    const bool debug = CanDebugArmed.load();
    if ((Stopped.load() || Ended.load()) && !debug) return;

    const std::uint64_t key = FilterKey(frame.identifier, kind);
    auto found = filterIndex_.find(key);
    bool checked = true;
    if (found != filterIndex_.end()) {
      checked = filter_[found->second].checked;
    } else if (filter_.size() < kMaxFilterEntries) {
      filter_.push_back({MonitorFilterText(frame.identifier, kind), true});
      filterKeys_.push_back(key);
      filterIndex_.emplace(key, filter_.size() - 1);
      changed = true;
    } else if (!FilterFull.exchange(true)) {
      changed = true;
    }
    if (checked) {
      MonitorEntry& entry = buffer_[count_];
      entry = MonitorEntry{};
      if ((kind & MonitorFrameKind::Error) == 0) {
        // The trigger fires at most once while TriggerFired stays set; error frames never fire and
        // keep an empty identifier and data.
        if (TriggerOn.load() && !TriggerFired.load()) {
          const bool fired = debug ? CanDebugTrigger.load() : PatternMatches(pattern_, frame);
          if (fired) {
            TriggerFired.store(true);
            entry.trigger = true;
            changed = true;
          }
        }
        entry.identifier = frame.identifier;
        entry.length = frame.length > 8 ? 8 : frame.length;
        for (std::size_t i = 0; i < entry.length; ++i) entry.data[i] = frame.data[i];
      }
      const double now = now_();
      if (!firstCaptured_) {
        firstCaptured_ = true;
        referenceDays_ = now;
      }
      double current = 0;
      // Times are in days from now_. DriverTime takes the driver's time and moves the reference to
      // now. SinceRef adds the driver's time to the days elapsed since the reference. Otherwise
      // only the elapsed days count. With Relative, currents 5 then 7 store 2 for the second.
      if ((kind & MonitorFrameKind::DriverTime) != 0) {
        current = time;
        referenceDays_ = now;
      } else if ((kind & MonitorFrameKind::SinceRef) != 0) {
        current = (now - referenceDays_) + time;
      } else {
        current = now - referenceDays_;
      }
      entry.time = Relative.load() ? current - previous_ : current;
      previous_ = current;
      entry.kind = kind;
      ++count_;
    }
  }
  // The hook runs outside the lock, so it can call the locked methods without deadlocking on the
  // non-recursive mutex.
  if (changed && ChangedHook) ChangedHook();
}

void MonitorCapture::Take(std::vector<MonitorEntry>& out) {
  std::lock_guard lock(mutex_);
  // Copies the first count_ entries, then resets count_ so the buffer refills from slot 0.
  out.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count_));
  count_ = 0;
}

void MonitorCapture::SetPattern(const TriggerPattern& pattern) {
  std::lock_guard lock(mutex_);
  pattern_ = pattern;
}

TriggerPattern MonitorCapture::Pattern() const {
  std::lock_guard lock(mutex_);
  return pattern_;
}

std::vector<MonitorCapture::FilterEntry> MonitorCapture::FilterEntries() const {
  std::lock_guard lock(mutex_);
  return filter_;
}

void MonitorCapture::SetFilterChecked(std::size_t index, bool checked) {
  std::lock_guard lock(mutex_);
  if (index < filter_.size()) filter_[index].checked = checked;
}

void MonitorCapture::SetAllFilterChecked(bool checked) {
  std::lock_guard lock(mutex_);
  for (FilterEntry& entry : filter_) entry.checked = checked;
}

void MonitorCapture::ClearFilter() {
  std::lock_guard lock(mutex_);
  filter_.clear();
  filterKeys_.clear();
  filterIndex_.clear();
}

void MonitorCapture::SortFilter() {
  std::lock_guard lock(mutex_);
  // Sorts an index order rather than the entries, so filterKeys_ can be rebuilt in the same order
  // and each key stays paired with its entry; stable_sort keeps equal texts in their old order.
  std::vector<std::size_t> order(filter_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [this](std::size_t a, std::size_t b) { return filter_[a].text < filter_[b].text; });
  std::vector<FilterEntry> entries;
  std::vector<std::uint64_t> keys;
  for (std::size_t i : order) {
    entries.push_back(filter_[i]);
    keys.push_back(filterKeys_[i]);
  }
  filter_ = std::move(entries);
  filterKeys_ = std::move(keys);
  RebuildFilterIndex();
}

// Callers hold mutex_; each key maps to its position after a reorder.
void MonitorCapture::RebuildFilterIndex() {
  filterIndex_.clear();
  for (std::size_t i = 0; i < filterKeys_.size(); ++i) filterIndex_.emplace(filterKeys_[i], i);
}
