/*
 * Checks the tester slot bookkeeping without a window. TesterSlots decides which slot a tester
 * item, a PDO item or the error-frame channel takes, and reports each change to a SlotView.
 * RecordingView implements that view by keeping names, active flags and chart points in maps.
 * Normalisation is checked by feeding values through NormalizeValue and letting DivideSeries
 * rescale the stored points, as a chart would. Free functions for grid cells, item rows, number
 * parsing, error-frame deltas, times of day and the visible chart window are checked with tables
 * of inputs and expected results.
 */
#include "diagnostics/tester/tester_slots.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Keeps what the window would show: names, active series and their points.
class RecordingView : public SlotView {
 public:
  // Records the name and active flag per slot. Maps are used so a slot never shown stays absent,
  // which lets a test check that the first clear made no call at all.
  void ShowSlotAssignment(int slot, const std::string& name, bool active) override {
    names[slot] = name;
    active_[slot] = active;
  }
  // Emptying keeps the slot's key with an empty name, so an emptied slot differs from one never
  // touched.
  void EmptySlot(int slot) override {
    names[slot].clear();
    active_[slot] = false;
  }
  // Rescales every stored point of the slot in place, as the chart's series would be when the
  // slot's scale grows. A slot with no points gets an empty vector and nothing else.
  void DivideSeries(int slot, double divisor) override {
    for (double& p : points[slot]) p /= divisor;
  }
  // The last call wins. Tests read it to see whether any slot is still in use after a toggle or a
  // clear.
  void SeriesInUse(bool any) override { enlarge = any; }

  std::map<int, std::string> names;
  std::map<int, bool> active_;
  std::map<int, std::vector<double>> points;
  bool enlarge = false;
};

// Names differ per row, so a test can tell which row a slot ended up holding.
std::string Name(int i) { return "ITEM " + std::to_string(i); }

// Slot s sits in column pair s / 5 and in grid row s % 5 + 1. For example, slot 13 gives pair 2,
// so name column 4 and value column 5, and row 13 % 5 + 1 = 4.
TEST(TesterSlots, CellsFillThreeColumnPairsOfFiveRows) {
  struct Case {
    int slot, name, value, row;
  } cases[] = {{0, 0, 1, 1}, {4, 0, 1, 5}, {5, 2, 3, 1}, {9, 2, 3, 5}, {10, 4, 5, 1}, {13, 4, 5, 4}};
  for (const Case& c : cases) {
    const SlotCell cell = SlotCellOf(c.slot);
    EXPECT_EQ(cell.nameColumn, c.name) << c.slot;
    EXPECT_EQ(cell.valueColumn, c.value) << c.slot;
    EXPECT_EQ(cell.row, c.row) << c.slot;
  }
}

// Rows 1 to 14 fill slots 0 to 13 in order, so a fifteenth item is refused. Toggling row 7 a
// second time frees slot 6. A new item takes the lowest free slot, so row 15 lands there.
TEST(TesterSlots, FourteenSlotsThenNothingAndAUsedItemFreesItsSlot) {
  TesterSlots slots;
  RecordingView view;
  slots.ClearTesterSlots(2, view);
  EXPECT_TRUE(view.names.empty()) << "the first clear (construction) touches no view";
  for (int row = 1; row <= 14; ++row)
    EXPECT_TRUE(slots.ToggleTesterSlot(TesterSlotKind::TesterItem, row, Name(row), true, view));
  EXPECT_FALSE(slots.ToggleTesterSlot(TesterSlotKind::TesterItem, 15, Name(15), true, view));
  EXPECT_EQ(slots.FindSlot(TesterSlotKind::TesterItem, 15), -1);
  EXPECT_TRUE(view.enlarge);

  EXPECT_TRUE(slots.ToggleTesterSlot(TesterSlotKind::TesterItem, 7, Name(7), true, view));
  EXPECT_EQ(slots.KindOf(6), TesterSlotKind::Free);
  EXPECT_EQ(slots.SlotRow[6].load(), -1);
  EXPECT_EQ(slots.GetSlotName(6), "");
  EXPECT_FALSE(view.active_[6]);
  // The freed slot is the first free one again.
  EXPECT_TRUE(slots.ToggleTesterSlot(TesterSlotKind::TesterItem, 15, Name(15), true, view));
  EXPECT_EQ(slots.FindSlot(TesterSlotKind::TesterItem, 15), 6);
  EXPECT_EQ(view.names[6], Name(15));
}

// With the remote protocol (last argument false), at most four tester items may hold slots. PDO
// items and the error-frame channel are not counted against that: slots 0–3 hold rows 1–4, the PDO
// takes slot 4 and the error frames take slot 5.
TEST(TesterSlots, RemoteProtocolRefusesAFifthTesterItemButNotPdoItemsOrErrorFrames) {
  TesterSlots slots;
  RecordingView view;
  for (int row = 1; row <= 4; ++row) slots.ToggleTesterSlot(TesterSlotKind::TesterItem, row, Name(row), false, view);
  EXPECT_FALSE(slots.ToggleTesterSlot(TesterSlotKind::TesterItem, 5, Name(5), false, view));
  EXPECT_TRUE(slots.ToggleTesterSlot(TesterSlotKind::PdoItem, 1, "PDO 1", false, view));
  EXPECT_TRUE(slots.ToggleTesterSlot(TesterSlotKind::ErrorFrames, -1, std::string(kErrorFramesName), false, view));
  EXPECT_EQ(slots.ErrorFrameSlot, 5);
  // A used item still toggles off, and then a new one fits.
  EXPECT_TRUE(slots.ToggleTesterSlot(TesterSlotKind::TesterItem, 2, Name(2), false, view));
  EXPECT_TRUE(slots.ToggleTesterSlot(TesterSlotKind::TesterItem, 5, Name(5), false, view));
  EXPECT_EQ(slots.FindSlot(TesterSlotKind::TesterItem, 5), 1);
  // With SDO the same fifth item is taken.
  EXPECT_TRUE(slots.ToggleTesterSlot(TesterSlotKind::TesterItem, 9, Name(9), true, view));
}

// Error frames take the next free slot: 2, after the item in slot 0 and the PDO in slot 1.
// Toggling the channel again frees it. The clear modes then free kinds step by step: mode 0 frees
// tester items and mode 1 frees PDO items. Mode 2 also frees the error-frame slot, after which no
// slot is in use and the view is told so.
TEST(TesterSlots, ErrorFramesChannelTogglesAndClearModesFreeTheirKinds) {
  TesterSlots slots;
  RecordingView view;
  slots.ClearTesterSlots(2, view);
  slots.ToggleTesterSlot(TesterSlotKind::TesterItem, 1, Name(1), true, view);
  slots.ToggleTesterSlot(TesterSlotKind::PdoItem, 3, "PDO", true, view);
  slots.ToggleTesterSlot(TesterSlotKind::ErrorFrames, -1, std::string(kErrorFramesName), true, view);
  EXPECT_EQ(slots.ErrorFrameSlot, 2);
  slots.ToggleTesterSlot(TesterSlotKind::ErrorFrames, -1, std::string(kErrorFramesName), true, view);
  EXPECT_EQ(slots.ErrorFrameSlot, -1);
  // Turned on again, so the clears below have an error-frame slot to keep or free.
  slots.ToggleTesterSlot(TesterSlotKind::ErrorFrames, -1, std::string(kErrorFramesName), true, view);

  slots.ClearTesterSlots(0, view);
  EXPECT_EQ(slots.KindOf(0), TesterSlotKind::Free);
  EXPECT_EQ(slots.KindOf(1), TesterSlotKind::PdoItem);
  slots.ClearTesterSlots(1, view);
  EXPECT_EQ(slots.KindOf(1), TesterSlotKind::Free);
  EXPECT_EQ(slots.ErrorFrameSlot, 2) << "only mode 2 clears the error-frame slot";
  EXPECT_TRUE(view.enlarge);
  slots.ClearTesterSlots(2, view);
  EXPECT_EQ(slots.ErrorFrameSlot, -1);
  EXPECT_FALSE(slots.AnyInUse());
  EXPECT_FALSE(view.enlarge);
}

// Feeds values through the normalisation and stores the points as the chart would.
std::vector<double> Normalised(TesterSlots& slots, RecordingView& view, int slot, const std::vector<float>& values) {
  // NormalizeValue may call DivideSeries on the view before it returns. Earlier points are
  // therefore rescaled before the new one is appended, in the order a chart would see them.
  for (float v : values) view.points[slot].push_back(slots.NormalizeValue(slot, v, view));
  return view.points[slot];
}

// Each drawn value is the input divided by the slot's scale, and the scale follows the largest
// magnitude seen so far, divided by 100. Tracing {0, 30, 60}: 0 keeps scale 1 and draws 0. Then 30
// sets scale 0.3 and draws 100. Then 60 raises the scale to 0.6, so the stored 100 is halved to 50
// and 60 draws 100. A negative value uses its magnitude: −20 gives 0.2 and draws −100.
TEST(TesterSlots, NormalisationKeepsItsReferenceWhenTheScaleComesBackToOne) {
  struct Case {
    std::vector<float> in;
    std::vector<double> drawn;
    float scale;
  } cases[] = {
      {{50, 100, 80}, {50, 100, 80}, 1.0F},  // the 80 rescaled everything before the reference flag
      {{-20, 10}, {-100, 50}, 0.2F},
      {{0, 0, 0}, {0, 0, 0}, 1.0F},
      {{0, 30, 60}, {0, 50, 100}, 0.6F},
  };
  for (const Case& c : cases) {
    // A fresh TesterSlots and view per case, so no reference carries over between cases.
    TesterSlots slots;
    RecordingView view;
    const std::vector<double> drawn = Normalised(slots, view, 3, c.in);
    ASSERT_EQ(drawn.size(), c.drawn.size());
    for (std::size_t i = 0; i < drawn.size(); ++i) EXPECT_NEAR(drawn[i], c.drawn[i], 1e-4) << i;
    EXPECT_NEAR(slots.SlotScale[3], c.scale, 1e-6);
  }
}

// After 40 sets the scale to 0.4, NormalizeSeries(false) turns stored points back into plain
// values (100 × 0.4 = 40) and NormalizeSeries(true) divides them again (40 / 0.4 = 100). Freeing
// the slot resets its scale to 1, so the next item placed there draws 7 as 100.
TEST(TesterSlots, FreeingASlotForgetsItsReferenceAndSeriesScaleBothWays) {
  TesterSlots slots;
  RecordingView view;
  slots.ToggleTesterSlot(TesterSlotKind::TesterItem, 1, Name(1), true, view);
  Normalised(slots, view, 0, {40});
  EXPECT_NEAR(slots.SlotScale[0], 0.4F, 1e-6);

  view.points[0] = {100, 50};
  slots.NormalizeSeries(false, view);  // back to plain values
  EXPECT_NEAR(view.points[0][0], 40, 1e-4);
  EXPECT_NEAR(view.points[0][1], 20, 1e-4);
  slots.NormalizeSeries(true, view);
  EXPECT_NEAR(view.points[0][0], 100, 1e-3);

  slots.ToggleTesterSlot(TesterSlotKind::TesterItem, 1, Name(1), true, view);
  EXPECT_FLOAT_EQ(slots.SlotScale[0], 1.0F);
  slots.ToggleTesterSlot(TesterSlotKind::TesterItem, 2, Name(2), true, view);
  view.points[0].clear();
  EXPECT_NEAR(Normalised(slots, view, 0, {7})[0], 100, 1e-4) << "a new item takes a new reference";
}

// Rows come from the first count entries, plus one more under the remote protocol. Under SDO, caps
// 0x40 leaves out entries flagged hidden. Each row keeps its listIndex into the full list, so
// SPEED, second after filtering, still points at 2. A count past the list is cut to the list's
// size.
TEST(TesterSlots, ItemRowsAndSlotItems) {
  const std::vector<TesterListEntry> list = {{"BATTERY", false}, {"HIDDEN", true}, {"SPEED", false}, {"EXTRA", false}};
  struct Case {
    bool sdo;
    std::uint8_t caps;
    std::vector<std::string> names;
  } cases[] = {
      {true, 0x00, {"BATTERY", "HIDDEN", "SPEED"}},
      {true, 0x40, {"BATTERY", "SPEED"}},
      {false, 0x00, {"BATTERY", "HIDDEN", "SPEED", "EXTRA"}},  // the remote list holds one item more
  };
  for (const Case& c : cases) {
    const std::vector<TesterItemRow> rows = TesterItemRows(list, 3, c.sdo, c.caps);
    std::vector<std::string> names;
    for (const TesterItemRow& r : rows) names.push_back(r.name);
    EXPECT_EQ(names, c.names);
  }
  const std::vector<TesterItemRow> filtered = TesterItemRows(list, 3, true, 0x40);
  EXPECT_EQ(filtered[1].listIndex, 2);
  EXPECT_TRUE(TesterItemRows(list, 200, false, 0).size() == list.size()) << "never past the list";

  TesterSlots slots;
  RecordingView view;
  slots.ToggleTesterSlot(TesterSlotKind::TesterItem, 2, "SPEED", true, view);  // grid row 2
  slots.ToggleTesterSlot(TesterSlotKind::TesterItem, 9, "GONE", true, view);
  slots.ToggleTesterSlot(TesterSlotKind::PdoItem, 1, "PDO", true, view);
  // Under caps 0x40 a grid row r maps to rowItems[r]; otherwise it maps to r − 1. Slot 0 holds row
  // 2, giving 2 and 1. Slot 1 holds row 9: under 0x40 that is past rowItems, and otherwise it
  // gives index 8, past the four entries.
  const std::vector<std::int32_t> rowItems = {-1, 0, 2};  // hidden column of the filtered grid
  EXPECT_EQ(SlotItemIndex(slots, 0, 0x40, rowItems, list.size()), 2);
  EXPECT_EQ(SlotItemIndex(slots, 0, 0x00, rowItems, list.size()), 1);
  EXPECT_EQ(SlotItemIndex(slots, 1, 0x40, rowItems, list.size()), std::nullopt) << "row outside the grid";
  EXPECT_EQ(SlotItemIndex(slots, 1, 0x00, rowItems, list.size()), std::nullopt) << "index outside the list";
  EXPECT_EQ(SlotItemIndex(slots, 2, 0x00, rowItems, list.size()), std::nullopt) << "a PDO slot";
  EXPECT_EQ(SlotItemIndex(slots, 5, 0x00, rowItems, list.size()), std::nullopt) << "a free slot";
}

TEST(TesterSlots, NumbersTimesAndTheVisibleWindow) {
  struct NumberCase {
    const char* text;
    std::optional<double> value;
  } numbers[] = {{"12.5 V", 12.5}, {"-3", -3.0}, {"7,5 A", 7.5}, {"  40 %", 40.0}, {"", std::nullopt},
                 {"ON", std::nullopt}, {"12x V", std::nullopt}};
  // A leading number is read after any spaces, with a comma accepted as decimal mark and a unit
  // after a space. Empty text, a word, or letters stuck to the number give nullopt.
  for (const NumberCase& c : numbers) EXPECT_EQ(SlotNumber(c.text), c.value) << c.text;

  // ErrorFrameDelta(now, last) is the difference, except when the counter went down: then it is
  // the new count itself.
  EXPECT_EQ(ErrorFrameDelta(10, 4), 6U);
  EXPECT_EQ(ErrorFrameDelta(3, 10), 3U) << "a counter reset shows the new count";

  EXPECT_DOUBLE_EQ(MsOfDay(23, 59, 59, 999), 86399999.0);
  // Across midnight this gives 100 + 86399999 − 86399000 = 1099. The wrap adds the millisecond
  // count of 23:59:59.999.
  EXPECT_DOUBLE_EQ(ElapsedMsOfDay(MsOfDay(0, 0, 0, 100), MsOfDay(23, 59, 59, 0)), 1099.0);
  EXPECT_DOUBLE_EQ(ElapsedMsOfDay(5000, 1000), 4000.0);

  // The window ends at t × shift / 100 and spans t × span / 100 back from there, clamped at 0. An
  // end of 0 becomes 1. For example, t 50, shift 100 and span 50 give 25 to 50.
  struct WindowCase {
    double t;
    int shift, span;
    double start, end;
  } windows[] = {{50, 100, 100, 0, 50}, {50, 100, 50, 25, 50}, {50, 50, 100, 0, 25}, {50, 0, 100, 0, 1},
                 {0, 100, 100, 0, 1}};
  for (const WindowCase& c : windows) {
    const TimeWindow w = VisibleTimeWindow(c.t, c.shift, c.span);
    EXPECT_DOUBLE_EQ(w.start, c.start);
    EXPECT_DOUBLE_EQ(w.end, c.end);
  }
}

}  // namespace
