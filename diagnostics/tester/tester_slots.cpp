/*
 * Keeps the state of the tester's fourteen slots and the pure calculations around them. Slots are
 * filled by AssignSlot and freed through ResetSlot, and after the first clear each change is
 * passed to the SlotView so grid and charts follow. The free functions map grid rows to list
 * indices, parse value texts, and compute times and the chart's time window.
 */
#include "diagnostics/tester/tester_slots.h"

#include <charconv>
#include <cmath>

namespace {

bool Selected(std::uint8_t mode, TesterSlotKind kind) {
  switch (mode) {
    case 0: return kind == TesterSlotKind::TesterItem;
    case 1: return kind == TesterSlotKind::PdoItem;
    case 2: return true;
    default: return false;
  }
}

}  // namespace

SlotCell SlotCellOf(int slot, int rowCount) {
  // Example with the default six rows: five slots per column pair, so slot 7 lands in columns 2
  // and 3, row 3. Fewer than two rows give one slot per pair.
  const int rows = rowCount > 1 ? rowCount - 1 : 1;
  const int pair = slot / rows;
  return SlotCell{2 * pair, 2 * pair + 1, slot % rows + 1};
}

TesterSlots::TesterSlots() {
  for (int s = 0; s < kTesterSlotCount; ++s) ResetSlot(s);
}

void TesterSlots::ResetSlot(int slot) {
  SlotKind[slot].store(static_cast<std::uint8_t>(TesterSlotKind::Free));
  SlotRow[slot].store(-1);
  SlotScale[slot] = 1.0F;
  referenceTaken_[slot] = false;
  names_[slot].clear();
}

void TesterSlots::ClearTesterSlots(std::uint8_t mode, SlotView& view) {
  for (int s = 0; s < kTesterSlotCount; ++s) {
    if (!Selected(mode, KindOf(s))) continue;
    ResetSlot(s);
    if (!firstClear_) view.EmptySlot(s);
  }
  // Modes 0 and 1 never free the error-frame slot, so only mode 2 forgets it.
  if (mode == 2) ErrorFrameSlot = -1;
  if (!firstClear_) ReportSeriesInUse(view);
  firstClear_ = false;
}

void TesterSlots::AssignSlot(bool assign, TesterSlotKind kind, const std::string& name, std::int32_t row, int slot,
                             SlotView& view) {
  if (slot < 0 || slot >= kTesterSlotCount) return;
  if (assign) {
    SlotKind[slot].store(static_cast<std::uint8_t>(kind));
    SlotRow[slot].store(row);
    names_[slot] = name;
    if (kind == TesterSlotKind::ErrorFrames) ErrorFrameSlot = slot;
  } else {
    // Freeing clears ErrorFrameSlot if the slot held error frames or the request names them; the
    // view then gets the emptied name.
    if (KindOf(slot) == TesterSlotKind::ErrorFrames || kind == TesterSlotKind::ErrorFrames) ErrorFrameSlot = -1;
    ResetSlot(slot);
  }
  view.ShowSlotAssignment(slot, names_[slot], assign);
}

bool TesterSlots::ToggleTesterSlot(TesterSlotKind kind, std::int32_t row, const std::string& name, bool sdoSession,
                                   SlotView& view) {
  int freeSlot = -1;
  int match = -1;
  int testerItems = 0;
  // One pass finds the first slot holding the item, the first free slot and the count of tester
  // items.
  for (int s = 0; s < kTesterSlotCount; ++s) {
    const TesterSlotKind k = KindOf(s);
    if (k == TesterSlotKind::TesterItem) ++testerItems;
    if (match < 0 && k == kind && SlotRow[s].load() == row) match = s;
    if (freeSlot < 0 && k == TesterSlotKind::Free) freeSlot = s;
  }
  // The remote protocol polls at most four tester items.
  if (!sdoSession && kind == TesterSlotKind::TesterItem && match < 0 && testerItems >= 4) freeSlot = -1;

  bool changed = false;
  if (match >= 0) {
    AssignSlot(false, kind, std::string(), -1, match, view);
    changed = true;
  } else if (freeSlot >= 0) {
    AssignSlot(true, kind, name, row, freeSlot, view);
    changed = true;
  }
  ReportSeriesInUse(view);
  return changed;
}

int TesterSlots::FindSlot(TesterSlotKind kind, std::int32_t row) const {
  for (int s = 0; s < kTesterSlotCount; ++s)
    if (KindOf(s) == kind && SlotRow[s].load() == row) return s;
  return -1;
}

const std::string& TesterSlots::GetSlotName(int slot) const {
  static const std::string none;
  return slot >= 0 && slot < kTesterSlotCount ? names_[slot] : none;
}

TesterSlotKind TesterSlots::KindOf(int slot) const {
  return static_cast<TesterSlotKind>(SlotKind[slot].load());
}

bool TesterSlots::AnyInUse() const {
  for (int s = 0; s < kTesterSlotCount; ++s)
    if (KindOf(s) != TesterSlotKind::Free) return true;
  return false;
}

void TesterSlots::ReportSeriesInUse(SlotView& view) const { view.SeriesInUse(AnyInUse()); }

float TesterSlots::NormalizeValue(int slot, float value, SlotView& view) {
  if (slot < 0 || slot >= kTesterSlotCount) return value;
  if (SlotScale[slot] > 0) value /= SlotScale[slot];
  const float a = std::fabs(value);
  // Example: a first value of 250 gives factor 2.5, so the stored points are divided by 2.5 and
  // 250 shows as 100. A later 50 shows as 20, and a later 500 (200 after scaling) doubles the
  // scale to 5.
  if (a > 100.0F || (!referenceTaken_[slot] && a > 0.0F)) {
    const float f = a * 0.01F;
    SlotScale[slot] = SlotScale[slot] * a * 0.01F;
    referenceTaken_[slot] = true;
    if (SlotScale[slot] > 0) {
      view.DivideSeries(slot, f);
      value /= f;
    }
  }
  return value;
}

void TesterSlots::NormalizeSeries(bool on, SlotView& view) {
  for (int s = 0; s < kTesterSlotCount; ++s) {
    const float scale = SlotScale[s];
    // On divides by the scale, and off divides by its inverse, undoing it; a scale of 0 counts as
    // 1.
    const double d = on ? scale : (scale != 0.0F ? 1.0 / scale : 1.0);
    if (d > 0) view.DivideSeries(s, d);
  }
}

std::vector<TesterItemRow> TesterItemRows(const std::vector<TesterListEntry>& list, std::uint16_t itemCount,
                                          bool sdoSession, std::uint8_t capabilities) {
  // Example: with the remote protocol and an item count of 3, up to four entries are taken, never
  // more than the list holds.
  const std::size_t wanted = sdoSession ? itemCount : static_cast<std::size_t>(itemCount) + 1;
  const std::size_t n = wanted < list.size() ? wanted : list.size();
  std::vector<TesterItemRow> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Hidden items are skipped, but listIndex keeps the entry's position, so later rows differ
    // from their list index.
    if ((capabilities & 0x40) != 0 && list[i].hidden) continue;
    rows.push_back(TesterItemRow{std::string(list[i].name), static_cast<std::int32_t>(i)});
  }
  return rows;
}

std::optional<std::int32_t> SlotItemIndex(const TesterSlots& model, int slot, std::uint8_t capabilities,
                                          const std::vector<std::int32_t>& rowItems, std::size_t listSize) {
  if (slot < 0 || slot >= kTesterSlotCount) return std::nullopt;
  if (model.KindOf(slot) != TesterSlotKind::TesterItem) return std::nullopt;
  const std::int32_t row = model.SlotRow[slot].load();
  if (row == -1) return std::nullopt;
  std::int64_t index = -1;
  // With bit 0x40 the grid row is looked up in rowItems, because hidden items shift the rows;
  // otherwise row r shows list entry r - 1, below the title.
  if ((capabilities & 0x40) != 0) {
    if (row >= 0 && static_cast<std::size_t>(row) < rowItems.size()) index = rowItems[static_cast<std::size_t>(row)];
  } else {
    index = static_cast<std::int64_t>(row) - 1;
  }
  if (index < 0 || static_cast<std::uint64_t>(index) >= listSize) return std::nullopt;
  return static_cast<std::int32_t>(index);
}

std::optional<double> SlotNumber(std::string_view numberText) {
  while (!numberText.empty() && numberText.front() == ' ') numberText.remove_prefix(1);
  const std::size_t blank = numberText.find(' ');
  std::string number(numberText.substr(0, blank));
  for (char& c : number)
    if (c == ',') c = '.';
  if (number.empty()) return std::nullopt;
  double value = 0;
  const char* begin = number.data();
  // from_chars accepts no leading '+', so it is stepped over. Example: " 12,5 V" gives 12.5, while
  // trailing characters, overflow or infinity give none.
  if (*begin == '+') ++begin;
  const auto [end, error] = std::from_chars(begin, number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::uint32_t ErrorFrameDelta(std::uint32_t counter, std::uint32_t previous) {
  return counter >= previous ? counter - previous : counter;
}

double MsOfDay(int hours, int minutes, int seconds, int milliseconds) {
  return (hours * 3600.0 + minutes * 60.0 + seconds) * 1000.0 + milliseconds;
}

double ElapsedMsOfDay(double now, double origin) {
  // Example: origin 86399000 and now 1000 give 1000 + 86399999 - 86399000 = 1999.
  return now < origin ? now + 86399999.0 - origin : now - origin;
}

TimeWindow VisibleTimeWindow(double t, int shift, int span) {
  // Example: t 50, shift 80 and span 20 give end 40 and start 32; a shift of 0 gives the window 0
  // to 1.
  const double end = t * shift * 0.01;
  double start = (100 - span) * end * 0.01;
  if (start < 0) start = 0;
  return TimeWindow{start, end > start ? end : start + 1};
}
