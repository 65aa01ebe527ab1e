/*
 * Turns captured entries into the monitor's grid rows and cell texts. Tick takes the capture's
 * buffer on each display tick and passes every kept entry to Append. Append adds a row to the
 * scrolling grid and keeps one overview row per identifier, which it updates in place. With the
 * trigger on, Tick trims the rows held before the trigger to the pre-trigger window and counts the
 * entries after it against the post-trigger window, ending the capture once that window fills.
 * Without the trigger, the capture ends near the row limit. Arm sets the window sizes, zeroes both
 * gauges and empties the grids through Reset.
 */
#include "diagnostics/bus_tools/monitor_display.h"

#include <cmath>
#include <cstdio>

// The bits are tested in order, so a kind with both the own-frame and error bits reads "TX", and
// an error remote frame reads "ERR".
const char* MonitorTypeText(std::uint16_t kind) {
  if ((kind & MonitorFrameKind::Own) != 0) return "TX";
  if ((kind & MonitorFrameKind::Error) != 0) return "ERR";
  if ((kind & MonitorFrameKind::Remote) != 0) return "RTR";
  return "RX";
}

std::string MonitorTimeText(double time, std::uint16_t kind, bool seconds) {
  std::uint64_t hours = 0, minutes = 0, secs = 0, ms = 0, us = 0;
  // Zero, negative, NaN and infinite times all print as zero.
  if (!(time > 0) || !std::isfinite(time)) time = 0;
  // Driver and since-reference times are microseconds: 3,723,004,005 splits into 1 h, 2 min, 3 s,
  // 4 ms and 5 µs.
  if ((kind & (MonitorFrameKind::DriverTime | MonitorFrameKind::SinceRef)) != 0) {
    auto rest = static_cast<std::uint64_t>(time);
    hours = rest / 3600000000ULL;
    rest %= 3600000000ULL;
    minutes = rest / 60000000ULL;
    rest %= 60000000ULL;
    secs = rest / 1000000ULL;
    rest %= 1000000ULL;
    ms = rest / 1000;
    us = rest % 1000;
  } else {
    // A date-time difference: its time of day, to the millisecond.
    auto rest = static_cast<std::uint64_t>(std::llround((time - std::floor(time)) * 86400000.0)) % 86400000ULL;
    // Whole days are dropped, and the modulo wraps a fraction that rounds up to a full day back to
    // 0:00. Microseconds stay 0 in this branch.
    hours = rest / 3600000;
    rest %= 3600000;
    minutes = rest / 60000;
    rest %= 60000;
    secs = rest / 1000;
    ms = rest % 1000;
  }
  char text[64];
  // Seconds mode prints total seconds with six fraction digits, 3723.004005 for the example above;
  // the other mode prints 1:02:03.004.005. Hours are neither padded nor bounded.
  if (seconds) {
    // Whole seconds, never cut to 16 bits (adapter time passes 18.2 h).
    const std::uint64_t total = hours * 3600 + minutes * 60 + secs;
    std::snprintf(text, sizeof text, "%llu.%03u%03u", static_cast<unsigned long long>(total),
                  static_cast<unsigned>(ms), static_cast<unsigned>(us));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02u:%02u.%03u.%03u", static_cast<unsigned long long>(hours),
                  static_cast<unsigned>(minutes), static_cast<unsigned>(secs), static_cast<unsigned>(ms),
                  static_cast<unsigned>(us));
  }
  return text;
}

std::string MonitorCellText(const MonitorRow& row, int column) {
  const MonitorEntry& e = row.entry;
  // The time and type columns are filled for every entry, error events included. Every other
  // column of an error event is empty, as is any column outside 0-11.
  if (column == 0) return MonitorTimeText(e.time, e.kind, row.modes.seconds);
  if (column == 3) return MonitorTypeText(e.kind);
  if (column < 0 || column >= kMonitorColumns || (e.kind & MonitorFrameKind::Error) != 0) return {};
  char text[16];
  if (column == 1) {
    // In hexadecimal, identifiers below 2048 take 4 digits and the rest take 8: 0x7FF gives "07FF"
    // and 0x800 gives "00000800".
    if (row.modes.decimal) std::snprintf(text, sizeof text, "%u", e.identifier);
    else std::snprintf(text, sizeof text, e.identifier < 2048 ? "%04X" : "%08X", e.identifier);
    return text;
  }
  if (column == 2) return std::to_string(e.length);
  // Columns 4-11 are data bytes 0-7. A byte beyond the entry's length shows "p" in decimal mode
  // and nothing in hexadecimal mode.
  const int byte = column - 4;
  if (byte >= e.length) return row.modes.decimal ? "p" : "";
  std::snprintf(text, sizeof text, row.modes.decimal ? "%u" : "%02X", e.data[static_cast<std::size_t>(byte)]);
  return text;
}

std::string MonitorBaudText(int bitRateIndex) {
  // Three characters for the rate: only 1000 spills over.
  static const char* const kTexts[] = {" 20 Kbps",  " 50 Kbps",  "125 Kbps", "250 Kbps",
                                       "500 Kbps",  "800 Kbps",  "1000 Kbps"};
  // Indexes 0-6 map to the table; any other index, negative ones included, reads NOT AVAILABLE.
  return bitRateIndex >= 0 && bitRateIndex < 7 ? kTexts[bitRateIndex] : "NOT AVAILABLE";
}

void MonitorDisplay::Arm(int preFrames, int postFrames) {
  // Both sizes are clamped to 0..30,000, so a negative size gives an empty window. The positions
  // restart at 0 here, because Reset leaves them untouched.
  preMaximum = preFrames < 0 ? 0 : (preFrames > kMonitorMaxTriggerFrames ? kMonitorMaxTriggerFrames : preFrames);
  postMaximum = postFrames < 0 ? 0 : (postFrames > kMonitorMaxTriggerFrames ? kMonitorMaxTriggerFrames : postFrames);
  prePosition = 0;
  postPosition = 0;
  Reset();
}

void MonitorDisplay::Reset() {
  rows_.clear();
  overview_.clear();
  overviewIndex_.clear();
  endMark_.clear();
  triggerRow_ = -1;
}

void MonitorDisplay::Append(const MonitorEntry& entry, Change& change) {
  const MonitorRow row{entry, modes};
  // The index is taken before the push, so it names this row. Tick removes rows from the front
  // only while no trigger row is shown, which keeps this index valid.
  if (entry.trigger) triggerRow_ = static_cast<std::int64_t>(rows_.size());
  rows_.push_back(row);
  ++change.appended;
  // One overview row per identifier (all error events share one), whatever
  // display mode each was shown in.
  const std::uint64_t key =
      (entry.kind & MonitorFrameKind::Error) != 0 ? (std::uint64_t{1} << 33) : std::uint64_t{entry.identifier};
  // A known key replaces its row in place, which keeps the overview in order of first sighting.
  if (const auto found = overviewIndex_.find(key); found != overviewIndex_.end()) {
    overview_[found->second] = row;
    change.overviewChanged = true;
    return;
  }
  // Once 4,096 keys are held, a new identifier gets no overview row, but its frame is still
  // appended to the grid.
  if (overview_.size() >= kMonitorMaxOverviewRows) return;
  overviewIndex_.emplace(key, overview_.size());
  overview_.push_back(row);
  ++change.overviewAppended;
}

MonitorDisplay::Change MonitorDisplay::Tick(MonitorCapture& capture) {
  Change change;
  capture.Take(taken_);
  std::size_t skip = 0;
  std::size_t take = taken_.size();
  const int count = static_cast<int>(taken_.size());
  if (capture.TriggerOn.load()) {
    // The trigger entry in this batch, while it is not shown yet. The flag
    // can be set after the batch was taken: then the batch is all pre-trigger.
    std::size_t triggerAt = taken_.size();
    // The search runs only until the trigger row is shown. After that, triggerAt stays at the
    // batch size and every entry counts as post-trigger.
    if (triggerRow_ < 0)
      for (std::size_t i = 0; i < taken_.size(); ++i)
        if (taken_[i].trigger) {
          triggerAt = i;
          break;
        }
    const bool fired = capture.TriggerFired.load() && (triggerRow_ >= 0 || triggerAt < taken_.size());
    // Pre-trigger entries of this batch keep the window at its size, also
    // those in the batch that fired.
    const int pre = triggerRow_ >= 0 ? 0 : static_cast<int>(triggerAt);
    // q is the number of held rows that may stay beside this batch's pre-trigger entries. With
    // preMaximum 1000 and 900 rows held, 300 new entries give q = 700, so 200 rows leave the
    // front. 1,200 new entries give q = -200, so all rows go and the batch's first 200 entries are
    // skipped.
    if (pre > 0) {
      prePosition = prePosition + pre > preMaximum ? preMaximum : prePosition + pre;
      const int q = preMaximum - pre;
      if (q <= 0) {
        // skip equals pre minus preMaximum, which is at most pre, so the trigger entry itself is
        // never skipped.
        skip = static_cast<std::size_t>(-q);
        change.removedFront = rows_.size();
        rows_.clear();
      } else if (rows_.size() > static_cast<std::size_t>(q)) {
        change.removedFront = rows_.size() - static_cast<std::size_t>(q);
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(change.removedFront));
      }
    }
    if (fired) {
      // Post-trigger frames count from the frame that fired.
      const std::size_t first = triggerRow_ >= 0 ? 0 : triggerAt + 1;
      // Example: postMaximum 1000, postPosition 950, and the trigger at index 10 of a 100-entry
      // batch. counted is 89 and room is 50, so the gauge fills and take becomes 61: ten
      // pre-trigger entries, the trigger entry and 50 after it.
      const int counted = count - static_cast<int>(first);
      const int room = postMaximum - postPosition;
      postPosition = counted >= room ? postMaximum : postPosition + counted;
      if (postPosition >= postMaximum) {
        // The frames up to the post-trigger count are shown, then the capture ends.
        take = first + static_cast<std::size_t>(room > 0 ? room : 0);
        // Entries past take are dropped along with the rest of the batch; the caller learns of the
        // end through change.ended.
        for (std::size_t i = skip; i < take && i < taken_.size(); ++i) Append(taken_[i], change);
        endMark_ = "end triggered";
        capture.Ended.store(true);
        change.ended = true;
        return change;
      }
    }
  }
  // Without the trigger, or before the post-trigger window fills, the whole batch after skip is
  // appended.
  for (std::size_t i = skip; i < take; ++i) Append(taken_[i], change);
  // The test runs after the batch is appended, so the capture ends once the grid holds 59,999 or
  // more rows. An end mark that is already set is kept.
  if (rows_.size() + 2 > kMonitorMaxRows && endMark_.empty()) {
    endMark_ = "stop for maxstring";
    capture.Ended.store(true);
    change.ended = true;
  }
  return change;
}
