#pragma once
// The tester window's fourteen channels ("slots"): which item each one shows,
// where it sits in the value grid, and how its chart values are normalised.
// Qt-free: the window's grid and charts follow the model through SlotView.
// SlotKind and SlotRow are atomic because the PDO decoder's worker reads them.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TesterSlotKind : std::uint8_t { Free = 0, TesterItem = 1, PdoItem = 2, ErrorFrames = 3 };

inline constexpr int kTesterSlotCount = 14;
inline constexpr int kTesterChartSeries = 16;
inline constexpr std::string_view kErrorFramesName = "ERROR FRAMES";

// What a slot change means on screen. Every call comes on the user-interface thread.
class SlotView {
 public:
  virtual ~SlotView() = default;
  // Name cell = `name`, value cell emptied, the slot's series in both charts
  // made active (or inactive) and titled `name`.
  virtual void ShowSlotAssignment(int /*slot*/, const std::string& /*name*/, bool /*active*/) {}
  // Both cells emptied and the series made inactive in both charts.
  virtual void EmptySlot(int /*slot*/) {}
  // Every stored point of the slot's series divided by `divisor` (both charts).
  virtual void DivideSeries(int /*slot*/, double /*divisor*/) {}
  // Whether any series is in use changed: EnlargeButton follows it.
  virtual void SeriesInUse(bool /*any*/) {}
};

// Where slot `slot` lives in a value grid of `rowCount` rows (row 0 is the title).
struct SlotCell {
  int nameColumn;
  int valueColumn;
  int row;
};
SlotCell SlotCellOf(int slot, int rowCount = 6);

class TesterSlots {
 public:
  TesterSlots();

  std::array<std::atomic<std::uint8_t>, kTesterSlotCount> SlotKind;
  std::array<std::atomic<std::int32_t>, kTesterSlotCount> SlotRow;
  std::int32_t ErrorFrameSlot = -1;
  std::array<float, kTesterSlotCount> SlotScale{};

  // 0 frees every tester-item slot, 1 every PDO slot, 2 every slot. The first
  // call (the window's construction) touches no view.
  void ClearTesterSlots(std::uint8_t mode, SlotView& view);
  // The one writer of a slot.
  void AssignSlot(bool assign, TesterSlotKind kind, const std::string& name, std::int32_t row, int slot,
                  SlotView& view);
  // Frees the slot holding (kind, row), else gives the item the first free
  // slot. With the remote protocol (`sdoSession` false) a fifth tester item is
  // refused. Returns whether a slot changed.
  bool ToggleTesterSlot(TesterSlotKind kind, std::int32_t row, const std::string& name, bool sdoSession,
                        SlotView& view);
  int FindSlot(TesterSlotKind kind, std::int32_t row) const;
  // The name cell's text; empty for a free slot.
  const std::string& GetSlotName(int slot) const;
  TesterSlotKind KindOf(int slot) const;
  bool AnyInUse() const;

  // Chart normalisation: the first non-zero value of a slot becomes +-100 and
  // later values are per cent of it; a value beyond +-100 widens the scale and
  // shrinks the stored points with it.
  float NormalizeValue(int slot, float value, SlotView& view);
  // The stored points of every series scaled to per cent (on) or back (off).
  void NormalizeSeries(bool on, SlotView& view);

 private:
  void ResetSlot(int slot);
  void ReportSeriesInUse(SlotView& view) const;

  std::array<std::string, kTesterSlotCount> names_;
  // A slot's scale reference was taken. Kept apart from the scale itself: a
  // scale that comes back to exactly 1.0 by arithmetic is still a reference.
  std::array<bool, kTesterSlotCount> referenceTaken_{};
  bool firstClear_ = true;
};

// One row of the tester item grid: the item's name and its place in TesterList.
struct TesterItemRow {
  std::string name;
  std::int32_t listIndex;
};
struct TesterListEntry {
  std::string_view name;
  bool hidden;
};
// The rows of Test1Grid below its title: the remote protocol's list holds one
// item more; with capability bit 0x40 hidden items are left out.
std::vector<TesterItemRow> TesterItemRows(const std::vector<TesterListEntry>& list, std::uint16_t itemCount,
                                          bool sdoSession, std::uint8_t capabilities);
// The TesterList index of the item a slot shows, or none. `rowItems[r]` is the
// list index in grid row r (its hidden column; row 0 is the title).
std::optional<std::int32_t> SlotItemIndex(const TesterSlots& model, int slot, std::uint8_t capabilities,
                                          const std::vector<std::int32_t>& rowItems, std::size_t listSize);

// The value a slot's number text stands for: the text up to its first blank
// (the unit falls away). None when that is not a number.
std::optional<double> SlotNumber(std::string_view numberText);
// The error-frame channel's value: frames since the previous update; a
// counter that went back (reset at a new connection) shows its new count.
std::uint32_t ErrorFrameDelta(std::uint32_t counter, std::uint32_t previous);

// Milliseconds of the day of a wall-clock time.
double MsOfDay(int hours, int minutes, int seconds, int milliseconds);
// Milliseconds from `origin` to `now` (both of the day); past midnight the
// count goes on (86399999 added), so times keep increasing.
double ElapsedMsOfDay(double now, double origin);

// The graph's visible time window for chart time `t` seconds, the shift and
// span bars at 0-100.
struct TimeWindow {
  double start;
  double end;
};
TimeWindow VisibleTimeWindow(double t, int shift, int span);
