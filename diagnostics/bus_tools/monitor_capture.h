#pragma once
// The CAN monitor's capture: what LogCanFrame stores for the monitor window,
// on whatever thread logs a frame (receive, transmitting or user-interface
// thread). Fixed work per frame under one short lock: a filter look-up, a
// trigger test, one append to a preallocated buffer; nothing is allocated
// after an identifier's first sighting and no widget is touched. The display
// tick takes the buffer on the user-interface thread every 50 ms; the buffer
// holds more than a second of a saturated 1 Mbit/s bus, and what it still
// cannot hold is counted. Qt-free.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/can/can_types.h"

struct MonitorEntry {
  std::uint32_t identifier = 0;
  std::uint8_t length = 0;
  std::array<std::uint8_t, 8> data{};
  double time = 0;  // driver microseconds (kinds 2, 0x20), else days
  std::uint16_t kind = 0;
  bool trigger = false;  // the frame that fired the trigger
};

// The trigger grid's condition: the identifier exactly, and each data byte
// whose compare flag is set.
struct TriggerPattern {
  bool valid = true;
  std::uint32_t identifier = 0xFFFF;
  std::array<bool, 8> compare{};
  std::array<std::uint8_t, 8> value{};
};
bool PatternMatches(const TriggerPattern& pattern, const CanFrame& frame);

// A hexadecimal text as the trigger grids read it: digits 0-9 and A-F in
// either case; empty reads 0. None for any other character (the punctuation
// between '9' and 'A' included) or for more than eight digits.
std::optional<std::uint32_t> HexTextToValue(const std::string& text);
inline constexpr std::uint32_t kMaxCanIdentifier = 0x1FFFFFFF;

// The trigger grid's identifier cell and eight data cells: "X" compares
// nothing, any other text the byte it reads as. A cell that does not read
// leaves the pattern invalid (the cells after it are not read); `badCell`
// names it (-1 when every cell read).
struct TriggerGridRead {
  TriggerPattern pattern;
  int badCell = -1;
};
TriggerGridRead ReadTriggerGrid(const std::array<std::string, 9>& cells);

// The filter list's text of a frame: "ERROR" for a bus event, else the
// identifier as 8 upper-case hexadecimal digits above 0xFFFF, else 4.
std::string MonitorFilterText(std::uint32_t identifier, std::uint16_t kind);

class MonitorCapture {
 public:
  static constexpr std::size_t kBufferEntries = 16384;
  // Identifiers the filter list holds; frames of further ones are captured
  // as if checked.
  static constexpr std::size_t kMaxFilterEntries = 4096;
  using Clock = std::function<double()>;  // now, in days

  explicit MonitorCapture(Clock nowDays = SystemDays, std::size_t capacity = kBufferEntries);

  // LogCanFrame's steps after counting and forwarding. Any thread.
  void Store(const CanFrame& frame, std::uint16_t kind, double time);
  // The buffered entries, oldest first; the buffer is emptied. UI thread.
  void Take(std::vector<MonitorEntry>& out);

  // The back-to-back test's capture: while armed, frames are captured even
  // with the monitor stopped or ended, and its trigger decides.
  std::atomic<bool> CanDebugArmed{false};
  std::atomic<bool> CanDebugTrigger{false};
  bool CheckTrigger(const CanFrame& frame) const;

  std::atomic<bool> Stopped{true};
  std::atomic<bool> Ended{false};
  std::atomic<bool> TriggerOn{false};     // Btrigger
  std::atomic<bool> TriggerFired{false};
  std::atomic<bool> Relative{false};

  void SetPattern(const TriggerPattern& pattern);
  TriggerPattern Pattern() const;

  // The filter list: one entry per identifier seen, in order of sighting.
  struct FilterEntry {
    std::string text;
    bool checked = true;
  };
  std::vector<FilterEntry> FilterEntries() const;
  void SetFilterChecked(std::size_t index, bool checked);
  void SetAllFilterChecked(bool checked);
  void ClearFilter();
  void SortFilter();

  // Called after a Store that changed what the window shows: a new filter
  // entry, the trigger fired. On the storing thread, outside the lock: the
  // window hands them to the user-interface thread.
  std::function<void()> ChangedHook;

  // Frames dropped because the buffer was full.
  std::uint64_t Dropped() const { return dropped_.load(); }
  // The filter list was full when a new identifier came (told once).
  std::atomic<bool> FilterFull{false};

  static double SystemDays();

 private:
  static std::uint64_t FilterKey(std::uint32_t identifier, std::uint16_t kind);
  void RebuildFilterIndex();

  Clock now_;
  mutable std::mutex mutex_;
  std::vector<MonitorEntry> buffer_;
  std::size_t count_ = 0;
  TriggerPattern pattern_;
  std::vector<FilterEntry> filter_;
  std::unordered_map<std::uint64_t, std::size_t> filterIndex_;
  std::vector<std::uint64_t> filterKeys_;
  bool firstCaptured_ = false;
  double referenceDays_ = 0;
  double previous_ = 0;
  std::atomic<std::uint64_t> dropped_{0};
};
