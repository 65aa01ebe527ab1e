/*
 * Turns parameter records into what each of the 15 menu grids shows, without any widgets. Menus()
 * is the fixed table of menu objects. BuildSdoGrids and BuildRemoteGrids fill a GridBuild for
 * their dialect and write back fields of each shown record; FindRecord and RemoteRecord later map
 * a grid row back to its record. ControlTag and DecodeTag pack a row's control into one integer.
 * The remaining functions compute the scroll range, column widths, button positions, control
 * placement and the cell under the pointer from plain numbers.
 */
#include "parameters/param_grid_model.h"

#include <algorithm>

#include "core/engine/main_globals.h"
#include "foundation/menu_position.h"

namespace paramgrid {

// Built once on first call. The array order is the menu index used everywhere, and each entry's
// sdoCode equals SdoMenuCode(index).
const std::array<MenuObjects, kMenuCount>& Menus() {
  static const std::array<MenuObjects, kMenuCount> menus = {{
      {"ParChange", "Parameter Change", "PChGrid", "VscrollPChGrid", 4, 0},
      {"SetOpt", "Set Options", "SOpGrid", "VscrollSOpGrid", 8, 1},
      {"SetMod", "Set Model", "CfgGrid", "VscrollCfgGrid", 12, 2},
      {"Adjust", "Adjustment", "AdjGrid", "VscrollAdjGrid", 16, 3},
      {"SpecAdj", "Special Adjust", "SAdGrid", "VscrollSAdGrid", 20, 131},
      {"HardSet", "Hardware Settings", "HSeGrid", "VscrollHSeGrid", 24, 129},
      {"Sicurezza", "Safety", "SicGrid", "VscrollSicGrid", 28, 255},
      {"Taratura", "Setting", "TaraGrid", "VscrollTaraGrid", 32, 255},
      {"VarieT", "Other Traction", "VarieTGrid", "VscrollVarieTGrid", 36, 255},
      {"VarieS", "Other Slave", "VarieSGrid", "VscrollVarieSGrid", 40, 255},
      {"VarieP", "Other Pump", "VariePGrid", "VscrollVariePGrid", 44, 255},
      {"Display", "Display", "DispGrid", "VscrollDispGrid", 48, 255},
      {"TabSheet13", "TabSheet13", "TabSheet13Grid", "VscrollTabSheet13Grid", 52, 255},
      {"TabSheet14", "TabSheet14", "TabSheet14Grid", "VscrollTabSheet14Grid", 56, 255},
      {"TabSheet15", "TabSheet15", "TabSheet15Grid", "VscrollTabSheet15Grid", 60, 255},
  }};
  return menus;
}

// Index 0 gives 4 and index 14 gives 60, matching the sdoCode column of Menus().
std::uint8_t SdoMenuCode(int index) { return static_cast<std::uint8_t>(4 * (index + 1)); }

int MenuOfObject(const std::string& objectName) {
  for (int i = 0; i < kMenuCount; ++i) {
    const MenuObjects& m = Menus()[static_cast<std::size_t>(i)];
    // A grid and its scroll bar map to the same menu; names must match exactly.
    if (objectName == m.grid || objectName == m.scrollBar) return i;
  }
  return kNoMenu;
}

std::int32_t ControlTag(Control control, int menu, int row, bool plus) {
  // The row sits in the low 16 bits and the menu starts at bit 16. The plus bit is added only for
  // PlusMinus, and the acquire bit for Acquire and Table. Menu 2, row 5, plus gives 2 * 65536 + 5
  // + 0x100000 = 0x120005.
  std::int32_t tag = menu * 65536 + row;
  if (control == Control::PlusMinus && plus) tag += kPlusBit;
  if (control == Control::Acquire || control == Control::Table) tag += kAcquireBit;
  return tag;
}

TagFields DecodeTag(std::int32_t tag) {
  TagFields f;
  f.row = tag & 0xFFFF;
  // Only four menu bits are read, enough for indices 0 to 14, so 0x120005 decodes to menu 2, row 5
  // with the plus bit set.
  f.menu = (tag >> 16) & 0xF;
  f.plus = (tag & kPlusBit) != 0;
  f.acquire = (tag & kAcquireBit) != 0;
  return f;
}

Control SdoControlFor(const ParameterRecord& r) {
  if (r.Kind == ParamKind::Table) return Control::Table;
  // Checked after Table, so a table record never gets Acquire. Any nonzero AcquireKind makes the
  // row an acquire button whatever its kind.
  if (r.Kind == ParamKind::Voltage5 || r.Kind == ParamKind::Voltage10 || r.AcquireKind != 0) return Control::Acquire;
  if (r.Kind == ParamKind::ControllerEnumeration || r.Kind == ParamKind::Enumeration) return Control::Combo;
  return Control::PlusMinus;
}

Control RemoteControlFor(const ParameterRecord& r) {
  // A DeviceTypeValue record gets no control at all; code 140 is handled like the voltage kinds.
  if (r.DeviceTypeValue) return Control::None;
  if (r.Code == 140 || r.Kind == ParamKind::Voltage5 || r.Kind == ParamKind::Voltage10) return Control::Acquire;
  if (r.Kind == ParamKind::Enumeration || r.Kind == ParamKind::ControllerEnumeration) return Control::Combo;
  return Control::PlusMinus;
}

GridBuild BuildSdoGrids(std::vector<ParameterRecord>& list, std::size_t count,
                        const std::array<std::uint8_t, kMenuCount>& menuPresent,
                        const std::array<std::string, kMenuCount>& menuNames, std::size_t menuNameCount) {
  GridBuild build;
  for (int i = 0; i < kMenuCount; ++i) {
    MenuGrid& grid = build.menus[static_cast<std::size_t>(i)];
    grid.enabled = menuPresent[static_cast<std::size_t>(i)] != 0;
    if (static_cast<std::size_t>(i) < menuNameCount) grid.caption = menuNames[static_cast<std::size_t>(i)];
    // Two rows for the heading and the trailing empty row; each shown record adds one more.
    grid.rowCount = 2;
    // activePage becomes the lowest-indexed enabled menu, or stays -1 when no menu is enabled.
    if (grid.enabled && build.activePage < 0) build.activePage = i;
  }
  const std::size_t n = std::min(count, list.size());
  for (std::size_t k = 0; k < n; ++k) {
    ParameterRecord& r = list[k];
    // Hidden records get no row and keep their previous TabIndex and Position.
    if (r.Hidden) continue;
    // The result is used directly as an array index, so PosMenu must give a value below kMenuCount
    // for every shown record.
    const int menu = PosMenu(r.MenuCode);
    MenuGrid& grid = build.menus[static_cast<std::size_t>(menu)];
    ++grid.rowCount;
    r.TabIndex = static_cast<std::uint8_t>(menu);
    // The first record of a menu raises rowCount to 3 and so gets grid row 1, matching rows[0].
    r.Position = static_cast<std::uint8_t>(grid.rowCount - 2);
    GridRow row;
    row.record = static_cast<std::int32_t>(k);
    row.name = r.Name;
    row.value = r.ValueText;
    row.control = SdoControlFor(r);
    if (row.control == Control::Combo) {
      // Items stop at r.Max or at the end of EnumTexts, whichever comes first: Max 2 with five
      // texts gives three items.
      for (std::size_t e = 0; e <= r.Max && e < r.EnumTexts.size(); ++e) row.comboItems.push_back(TogliVuotiP(r.EnumTexts[e]));
      row.comboIndex = r.Raw[0];
    }
    grid.rows.push_back(std::move(row));
  }
  // The row added last is the empty one a grid always ends with.
  for (MenuGrid& grid : build.menus)
    if (grid.rowCount > 2) --grid.rowCount;
  return build;
}

GridBuild BuildRemoteGrids(std::vector<ParameterRecord>& list, std::size_t count,
                           const std::array<std::uint8_t, kMenuCount>& menuPresent,
                           const std::array<std::uint16_t, kMenuCount>& menuParameterCount, std::uint8_t node) {
  GridBuild build;
  // Records are consumed in list order; next is the first record not yet given to a menu.
  const std::size_t n = std::min(count, list.size());
  std::size_t next = 0;
  for (int m = 0; m < kRemoteMenuCount; ++m) {
    MenuGrid& grid = build.menus[static_cast<std::size_t>(m)];
    const std::uint16_t last = menuParameterCount[static_cast<std::size_t>(m)];
    if (!menuPresent[static_cast<std::size_t>(m)]) {
      // An absent menu still consumes its last + 1 records when last is below count, so later
      // menus stay aligned; for example, last 9 skips 10 records.
      if (last < count) next += last + 1u;
      continue;
    }
    grid.enabled = true;
    if (build.activePage < 0) build.activePage = m;
    // The heading plus rows 0 to last, so a last index of 9 gives 11 rows.
    grid.rowCount = last + 2;
    // The loop stops early when the list runs out, leaving fewer shown rows than rowCount - 1.
    for (int row = 0; row <= last && next < n; ++row, ++next) {
      ParameterRecord& r = list[next];
      r.ObjectIndex = 0;
      r.Node = node;
      r.NotSaved = 0;
      GridRow shown;
      shown.record = static_cast<std::int32_t>(next);
      shown.name = r.Name;
      shown.value = r.ValueText;
      shown.control = RemoteControlFor(r);
      grid.rows.push_back(std::move(shown));
    }
  }
  return build;
}

// Linear search: when several records share a tab and row, the lowest index wins.
std::int32_t FindRecord(const std::vector<ParameterRecord>& list, std::size_t count, int tab, int row) {
  const std::size_t n = std::min(count, list.size());
  for (std::size_t k = 0; k < n; ++k)
    if (list[k].TabIndex == tab && list[k].Position == row) return static_cast<std::int32_t>(k);
  return -1;
}

std::int32_t RemoteRecord(int menu, int row, const std::array<std::uint16_t, kMenuCount>& menuParameterCount,
                          std::size_t parameterCount) {
  // Each earlier menu adds last + 1 only when last is below the parameter count. With last indices
  // 9 and 4, row 3 of menu 2 gives 10 + 5 + 2 = 17. The sum is kept in 64 bits and range-checked
  // before narrowing.
  std::int64_t position = 0;
  for (int k = 0; k < menu && k < kMenuCount; ++k) {
    const std::uint16_t last = menuParameterCount[static_cast<std::size_t>(k)];
    if (last < parameterCount) position += last + 1;
  }
  position += row - 1;
  if (position < 0 || position >= static_cast<std::int64_t>(parameterCount)) return -1;
  return static_cast<std::int32_t>(position);
}

ScrollRange ScrollFor(int rowCount, int visibleRows) {
  ScrollRange range;
  // With exactly one hidden row the bar stays hidden; 2 hidden rows show a range of 1 to 2.
  const int hidden = rowCount - visibleRows - 1;
  if (hidden > 1) {
    range.shown = true;
    range.maximum = hidden;
  }
  return range;
}

int VisibleRows(int clientHeight, int rowHeight, int lineWidth) {
  const int pitch = rowHeight + lineWidth;
  // Returns 0 instead of dividing when the pitch or height is not positive. A height of 300 with
  // rows of 24 and lines of 1 gives 12.
  return pitch > 0 && clientHeight > 0 ? clientHeight / pitch : 0;
}

// Grows by half of each pixel above 800: a width of 800 gives 553 and 1000 gives 653.
int GridWidth(int windowWidth) { return (windowWidth - 800) / 2 + 553; }

std::array<int, 2> ValueColumnWidths(int gridWidth, int column2Width) {
  // Ten pixels are set aside and the rest is split 60/40 with truncation. Grid 653 with column 2
  // at 129 leaves 514, giving 308 and 205.
  const int w = gridWidth - column2Width - 10;
  return {static_cast<int>(w * 0.6), static_cast<int>(w * 0.4)};
}

std::array<int, 4> ButtonLefts(int panelWidth) {
  const int q = panelWidth / 4;
  // Each button starts 60 pixels left of the middle of its quarter: a panel of 800 gives lefts of
  // 40, 240, 440 and 640.
  const int l = static_cast<int>(q * 0.5 - 60);
  return {l, l + q, l + 2 * q, l + 3 * q};
}

Placement PlaceControls(Control control, int cellLeft, int row, int topRow, int rowHeight, int lineWidth,
                        int gridTop) {
  Placement p;
  // Counts rows from the top visible row plus one for the heading. Row 5 with topRow 3, a pitch of
  // 25 and gridTop 10 gives 3 * 25 + 10 = 85.
  p.top = (row - topRow + 1) * (rowHeight + lineWidth) + gridTop;
  switch (control) {
    case Control::PlusMinus:
      p.left = cellLeft + 20;
      // Only PlusMinus sets plusLeft; every other control leaves it at 0.
      p.plusLeft = cellLeft + 76;
      break;
    case Control::Acquire:
    case Control::Table: p.left = cellLeft + 10; break;
    case Control::Combo: p.left = cellLeft + 1; break;
    case Control::None: p.left = cellLeft; break;
  }
  return p;
}

Cell CellAt(int x, int y, int rowHeight, int column0Width) {
  Cell c;
  // Uses rowHeight + 1 as the row pitch, and takes every column to be column0Width wide.
  c.row = rowHeight + 1 > 0 ? y / (rowHeight + 1) : 0;
  c.column = column0Width > 0 ? x / column0Width : 0;
  return c;
}

}  // namespace paramgrid
