#pragma once
// The CAN monitor's display side: the rows of the scrolling grid and of the
// per-identifier overview, filled from the capture every 50 ms, with the
// trigger's pre- and post-trigger windows and the row limit. A row keeps its
// entry and the modes it was shown with; texts are made when a cell is
// painted. Qt-free: the window's table models read it.

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "diagnostics/bus_tools/monitor_capture.h"

inline constexpr int kMonitorColumns = 12;
inline constexpr std::size_t kMonitorMaxRows = 60000;
inline constexpr int kMonitorMaxTriggerFrames = 30000;
inline constexpr std::size_t kMonitorMaxOverviewRows = MonitorCapture::kMaxFilterEntries;

struct MonitorModes {
  bool decimal = false;
  bool seconds = true;
};

struct MonitorRow {
  MonitorEntry entry;
  MonitorModes modes;
};

// "TX", "ERR", "RTR" or "RX".
const char* MonitorTypeText(std::uint16_t kind);
// Column 0: microseconds for driver times (kinds 2, 0x20), else days.
std::string MonitorTimeText(double time, std::uint16_t kind, bool seconds);
std::string MonitorCellText(const MonitorRow& row, int column);
// The saved log's bit-rate text of a bit-rate index (" 20 Kbps" ... "1000 Kbps").
std::string MonitorBaudText(int bitRateIndex);

class MonitorDisplay {
 public:
  // What one tick did to the grid: rows removed at the front, rows appended.
  struct Change {
    std::size_t removedFront = 0;
    std::size_t appended = 0;
    std::size_t overviewAppended = 0;
    bool overviewChanged = false;
    bool ended = false;  // the capture ended in this tick (stop the timer)
  };

  // The display tick: takes the capture's buffer and fills the grid.
  Change Tick(MonitorCapture& capture);

  // Arming: the two windows' sizes (at most 30,000 each), both gauges at 0,
  // the grids emptied.
  void Arm(int preFrames, int postFrames);
  // Reset: both grids emptied, the end mark and the trigger row cleared.
  void Reset();

  MonitorModes modes;
  const std::deque<MonitorRow>& Rows() const { return rows_; }
  const std::vector<MonitorRow>& Overview() const { return overview_; }
  // Column 0 of the grid's last, empty row: "end triggered", "stop for maxstring" or empty.
  const std::string& EndMark() const { return endMark_; }
  // The data row (0-based) of the frame that fired the trigger, or -1.
  std::int64_t TriggerRow() const { return triggerRow_; }

  int preMaximum = 1000, prePosition = 0;
  int postMaximum = 1000, postPosition = 0;

 private:
  void Append(const MonitorEntry& entry, Change& change);

  std::deque<MonitorRow> rows_;
  std::vector<MonitorRow> overview_;
  std::unordered_map<std::uint64_t, std::size_t> overviewIndex_;
  std::string endMark_;
  std::int64_t triggerRow_ = -1;
  std::vector<MonitorEntry> taken_;
};
