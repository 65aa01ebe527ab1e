// The parameter window's grid rules without widgets: rows per menu, tags,
// controls, scroll range and geometry.

#include <gtest/gtest.h>

#include "parameters/param_grid_model.h"

namespace {

using paramgrid::Control;

// Builds a ParameterRecord for the build tests. ValueText is the name plus " value", so each row's
// value text can be told apart, and the bool becomes the 1/0 that Hidden holds.
ParameterRecord Record(std::uint8_t menuCode, std::uint8_t kind, const std::string& name, bool hidden = false) {
  ParameterRecord r;
  r.MenuCode = menuCode;
  r.Kind = kind;
  r.Name = name;
  r.ValueText = name + " value";
  r.Hidden = hidden ? 1 : 0;
  return r;
}

// Holds one slot per menu for the present flags and names that BuildSdoGrids takes.
// Value-initialised, so any menu a test does not set counts as absent and has an empty name.
struct Lists {
  std::array<std::uint8_t, 15> present{};
  std::array<std::string, 15> names{};
};

// The menu index maps to sdoCode 4 × (index + 1), so index 14 gives 60. SdoMenuCode(15) = 64
// continues that pattern past the table. MenuOfObject maps both grid and scroll bar names back to
// their index, and a name not in the table gives kNoMenu.
TEST(ParamGridModel, MenuTableByIndex) {
  const auto& m = paramgrid::Menus();
  EXPECT_STREQ(m[0].grid, "PChGrid");
  EXPECT_STREQ(m[11].grid, "DispGrid");
  EXPECT_STREQ(m[11].sheet, "Display");
  EXPECT_STREQ(m[14].scrollBar, "VscrollTabSheet15Grid");
  EXPECT_EQ(m[4].remoteCode, 131);
  EXPECT_EQ(m[5].remoteCode, 129);
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(m[static_cast<std::size_t>(i)].sdoCode, 4 * (i + 1));
    EXPECT_EQ(paramgrid::MenuOfObject(m[static_cast<std::size_t>(i)].grid), i);
    EXPECT_EQ(paramgrid::MenuOfObject(m[static_cast<std::size_t>(i)].scrollBar), i);
  }
  EXPECT_EQ(paramgrid::SdoMenuCode(15), 64);
  EXPECT_EQ(paramgrid::MenuOfObject("ChPc"), paramgrid::kNoMenu);
}

TEST(ParamGridModel, TagsCarryRowMenuAndButtonBits) {
  struct Case {
    Control control;
    int menu, row;
    bool plus;
    std::int32_t tag;
  };
  // The menu sits from bit 16 up (× 65536) and the row in the low bits. 0x100000 marks the plus
  // button and 0x200000 marks Acquire and Table. For example, menu 3, row 7, plus gives 196608 + 7
  // + 1048576 = 1245191. Combo and the minus button carry neither flag.
  const Case cases[] = {
      {Control::PlusMinus, 0, 1, false, 1},
      {Control::PlusMinus, 3, 7, true, 3 * 65536 + 7 + 0x100000},
      {Control::Acquire, 2, 4, false, 2 * 65536 + 4 + 0x200000},
      {Control::Table, 14, 30, false, 14 * 65536 + 30 + 0x200000},
      {Control::Combo, 5, 2, false, 5 * 65536 + 2},
  };
  for (const Case& c : cases) {
    const std::int32_t tag = paramgrid::ControlTag(c.control, c.menu, c.row, c.plus);
    EXPECT_EQ(tag, c.tag);
    const auto f = paramgrid::DecodeTag(tag);
    EXPECT_EQ(f.row, c.row);
    EXPECT_EQ(f.menu, c.menu);
    EXPECT_EQ(f.plus, c.plus);
    // Acquire and Table share the 0x200000 bit, so DecodeTag reports acquire for both and cannot
    // tell them apart.
    EXPECT_EQ(f.acquire, c.control == Control::Acquire || c.control == Control::Table);
  }
}

TEST(ParamGridModel, ControlByKindAndAcquireKind) {
  struct Case {
    std::uint8_t kind, acquire;
    Control sdo;
  };
  // Kind 7 is a Table whatever AcquireKind holds. Kinds 6 and 3 are Acquire. Kind 2 becomes
  // Acquire only when AcquireKind is nonzero. Kinds 4 and 9 are Combo, and every other kind listed
  // falls back to PlusMinus.
  const Case cases[] = {
      {7, 0, Control::Table},   {7, 1, Control::Table},    {6, 0, Control::Acquire}, {3, 0, Control::Acquire},
      {2, 1, Control::Acquire}, {2, 5, Control::Acquire},  {4, 0, Control::Combo},   {9, 0, Control::Combo},
      {1, 0, Control::PlusMinus}, {2, 0, Control::PlusMinus}, {5, 0, Control::PlusMinus}, {8, 0, Control::PlusMinus},
      {0, 0, Control::PlusMinus}, {10, 0, Control::PlusMinus},
  };
  for (const Case& c : cases) {
    ParameterRecord r;
    r.Kind = c.kind;
    r.AcquireKind = c.acquire;
    EXPECT_EQ(paramgrid::SdoControlFor(r), c.sdo) << int(c.kind) << "/" << int(c.acquire);
  }
  // In the remote rules a device-type record gets no control. Code 140 with kind 2 gets Acquire
  // although its AcquireKind is zero.
  ParameterRecord device;
  device.DeviceTypeValue = 1;
  device.Kind = 3;
  EXPECT_EQ(paramgrid::RemoteControlFor(device), Control::None);
  ParameterRecord battery;
  battery.Code = 140;
  battery.Kind = 2;
  EXPECT_EQ(paramgrid::RemoteControlFor(battery), Control::Acquire);
  ParameterRecord list;
  list.Kind = 9;
  EXPECT_EQ(paramgrid::RemoteControlFor(list), Control::Combo);
}

TEST(ParamGridModel, BuildPlacesRecordsMenuByMenu) {
  // Menu codes 4, 8 and 12 are the sdoCodes of menus 0, 1 and 2. C and E are hidden and must get
  // no row.
  std::vector<ParameterRecord> list = {
      Record(4, 2, "A"), Record(8, 2, "B"), Record(4, 5, "C", true), Record(4, 7, "D"), Record(12, 2, "E", true),
  };
  Lists l;
  l.present[0] = l.present[1] = l.present[2] = 1;
  l.names[0] = "Menu zero";
  l.names[1] = "Menu one";
  const auto build = paramgrid::BuildSdoGrids(list, list.size(), l.present, l.names, 1);
  EXPECT_EQ(build.activePage, 0);
  // Menu 0: heading, A, D.
  EXPECT_EQ(build.menus[0].rowCount, 3);
  ASSERT_EQ(build.menus[0].rows.size(), 2u);
  EXPECT_EQ(build.menus[0].rows[0].name, "A");
  EXPECT_EQ(build.menus[0].rows[1].control, Control::Table);
  EXPECT_EQ(list[0].Position, 1);
  EXPECT_EQ(list[3].Position, 2);
  EXPECT_EQ(list[3].TabIndex, 0);
  EXPECT_EQ(build.menus[0].caption, "Menu zero");
  // Menu 1: one shown parameter gives two rows; its name is past the menu names received.
  EXPECT_EQ(build.menus[1].rowCount, 2);
  EXPECT_EQ(list[1].TabIndex, 1);
  EXPECT_EQ(list[1].Position, 1);
  EXPECT_EQ(build.menus[1].caption, "");
  // Menu 2: present but all hidden: heading and one empty row, enabled.
  EXPECT_TRUE(build.menus[2].enabled);
  EXPECT_EQ(build.menus[2].rowCount, 2);
  EXPECT_TRUE(build.menus[2].rows.empty());
  // Menu 3: nothing at all: disabled, two rows.
  EXPECT_FALSE(build.menus[3].enabled);
  EXPECT_EQ(build.menus[3].rowCount, 2);
  // Lookups by tab and row.
  EXPECT_EQ(paramgrid::FindRecord(list, list.size(), 0, 2), 3);
  EXPECT_EQ(paramgrid::FindRecord(list, list.size(), 1, 1), 1);
  EXPECT_EQ(paramgrid::FindRecord(list, list.size(), 5, 1), -1);
}

// The items are the EnumTexts with leading spaces trimmed, Max + 1 of them, and the selection
// comes from Raw[0]. So Max 1 gives "ON", "OFF" with index 1.
TEST(ParamGridModel, ComboItemsAreTrimmedEnumTextsUpToMax) {
  const std::string on = "   ON", off = "OFF", extra = "EXTRA";
  ParameterRecord r = Record(4, 9, "Mode");
  r.EnumTexts = {&on, &off, &extra};
  r.Max = 1;
  r.Raw[0] = 1;
  std::vector<ParameterRecord> list = {r};
  Lists l;
  l.present[0] = 1;
  const auto build = paramgrid::BuildSdoGrids(list, 1, l.present, l.names, 0);
  const auto& row = build.menus[0].rows.at(0);
  EXPECT_EQ(row.control, Control::Combo);
  EXPECT_EQ(row.comboItems, (std::vector<std::string>{"ON", "OFF"}));
  EXPECT_EQ(row.comboIndex, 1);
  // Fewer texts than Max + 1 (an incomplete read) stops at the texts there are.
  list[0].Max = 7;
  EXPECT_EQ(paramgrid::BuildSdoGrids(list, 1, l.present, l.names, 0).menus[0].rows[0].comboItems.size(), 3u);
}

// The remote protocol's build takes the records menu by menu as the
// controller's menus announce them; each record keeps the row the
// controller knows it by.
TEST(ParamGridModel, RemoteBuildTakesTheRecordsOfEachMenuAndKeepsTheirRows) {
  // Nonzero ObjectIndex and NotSaved let the test see which records the build resets to 0.
  auto remote = [](std::uint8_t menuCode, std::uint8_t row, std::uint8_t kind, const std::string& name) {
    ParameterRecord r = Record(menuCode, kind, name);
    r.Position = row;
    r.TabIndex = row;
    r.ObjectIndex = 0x2000;
    r.NotSaved = 1;
    return r;
  };
  // Menu 0: two rows; menu 1 announced two rows but is not present; menu 2
  // one enumeration; menu 3 empty (255); menu 131 one row.
  std::vector<ParameterRecord> list = {remote(0, 0, 2, "A"), remote(0, 1, 1, "B"), remote(1, 0, 2, "X"),
                                       remote(1, 1, 2, "Y"), remote(2, 0, 4, "C"), remote(131, 0, 2, "D")};
  // Only menus 0, 2 and 4 are present. lastRows holds each menu's last row index, with 255 marking
  // a menu with none. Menu 1 announces rows but is not present, so X and Y must stay untouched.
  std::array<std::uint8_t, 15> present{};
  present[0] = present[2] = present[4] = 1;
  std::array<std::uint16_t, 15> lastRows;
  lastRows.fill(255);
  lastRows[0] = 1;
  lastRows[1] = 1;
  lastRows[2] = 0;
  lastRows[4] = 0;
  // The last argument becomes the Node of every record the build shows.
  const auto build = paramgrid::BuildRemoteGrids(list, list.size(), present, lastRows, 7);
  EXPECT_EQ(build.activePage, 0);
  ASSERT_EQ(build.menus[0].rows.size(), 2u);
  EXPECT_EQ(build.menus[0].rowCount, 3);
  EXPECT_EQ(build.menus[0].rows[1].record, 1);
  EXPECT_FALSE(build.menus[1].enabled);
  EXPECT_TRUE(build.menus[1].rows.empty());
  ASSERT_EQ(build.menus[2].rows.size(), 1u);
  EXPECT_EQ(build.menus[2].rows[0].name, "C");
  EXPECT_EQ(build.menus[2].rows[0].control, Control::Combo);
  EXPECT_TRUE(build.menus[2].rows[0].comboItems.empty()) << "the texts come with the first choice";
  EXPECT_FALSE(build.menus[3].enabled);
  ASSERT_EQ(build.menus[4].rows.size(), 1u);
  EXPECT_EQ(build.menus[4].rows[0].record, 5);
  for (const std::size_t shown : {0u, 1u, 4u, 5u}) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(list[shown].Position, list[shown].TabIndex) << "rows kept";
    EXPECT_EQ(list[shown].Node, 7);
    EXPECT_EQ(list[shown].ObjectIndex, 0);
    EXPECT_EQ(list[shown].NotSaved, 0);
  }
  EXPECT_EQ(list[1].Position, 1);
  EXPECT_EQ(list[2].ObjectIndex, 0x2000) << "a record of a menu not shown is left alone";
}

// counts hold the last row index per menu, so 2 means three parameters, and 255 menus add nothing.
// Rows here start at 1. Menu 2, row 1 is record 3 because menu 0 used records 0–2. Row 3 of menu 2
// and row 0 of any menu give -1.
TEST(ParamGridModel, RemoteRecordSkipsEmptyMenus) {
  std::array<std::uint16_t, 15> counts;
  counts.fill(255);
  counts[0] = 2;  // three parameters
  counts[2] = 1;  // two parameters
  EXPECT_EQ(paramgrid::RemoteRecord(0, 1, counts, 5), 0);
  EXPECT_EQ(paramgrid::RemoteRecord(0, 3, counts, 5), 2);
  EXPECT_EQ(paramgrid::RemoteRecord(2, 1, counts, 5), 3);
  EXPECT_EQ(paramgrid::RemoteRecord(2, 2, counts, 5), 4);
  EXPECT_EQ(paramgrid::RemoteRecord(2, 3, counts, 5), -1);
  EXPECT_EQ(paramgrid::RemoteRecord(0, 0, counts, 5), -1);
}

// visible includes the heading row. In these cases the maximum is rowCount − visible − 1, so 31
// rows give 19. The bar shows only when that exceeds 1; otherwise the maximum stays 1.
TEST(ParamGridModel, ScrollRangeCountsTheHeadingRowAsVisible) {
  struct Case {
    int rowCount, visible;
    bool shown;
    int max;
  };
  const Case cases[] = {
      {31, 11, true, 19},  // 30 parameters, room for 10 parameter rows
      {2, 11, false, 1},   {13, 11, false, 1},  // one hidden row is no reason for a bar
      {14, 11, true, 2},
  };
  for (const Case& c : cases) {
    const auto s = paramgrid::ScrollFor(c.rowCount, c.visible);
    EXPECT_EQ(s.shown, c.shown) << c.rowCount;
    EXPECT_EQ(s.minimum, 1);
    EXPECT_EQ(s.maximum, c.max) << c.rowCount;
  }
  // Each row takes its height plus the line width, 24 + 1 = 25 pixels, so 275 fits 11 rows and 274
  // fits 10.
  EXPECT_EQ(paramgrid::VisibleRows(11 * 25, 24, 1), 11);
  EXPECT_EQ(paramgrid::VisibleRows(11 * 25 - 1, 24, 1), 10);
  EXPECT_EQ(paramgrid::VisibleRows(0, 24, 1), 0);
}

TEST(ParamGridModel, ResizeGeometry) {
  // The cases fit width / 2 + 153 with integer division, so 801 gives the same 553 as 800.
  EXPECT_EQ(paramgrid::GridWidth(1000), 653);
  EXPECT_EQ(paramgrid::GridWidth(800), 553);
  EXPECT_EQ(paramgrid::GridWidth(801), 553);
  // Both widths truncate, so together they make 513, one short of the 514 left.
  const auto cols = paramgrid::ValueColumnWidths(653, 129);
  EXPECT_EQ(cols[0], 308);  // (653 - 129 - 10) x 0.6 = 308.4
  EXPECT_EQ(cols[1], 205);  // x 0.4 = 205.6
  // Here q = 800 / 4 = 200 and l = 100 − 60 = 40, and each button sits q further right.
  const auto lefts = paramgrid::ButtonLefts(800);
  EXPECT_EQ(lefts, (std::array<int, 4>{40, 240, 440, 640}));
  const auto narrow = paramgrid::ButtonLefts(402);  // q = 100, l = 50 - 60 = -10
  EXPECT_EQ(narrow, (std::array<int, 4>{-10, 90, 190, 290}));
}

TEST(ParamGridModel, ControlPlacementAndPointerCell) {
  // The top fits (third argument − fourth + 1) × (24 + 1) + last argument: 5, 5 gives 35 and 7, 5
  // gives 75. The left edge is 20, 10 or 1 past 400 for PlusMinus, Acquire and Combo.
  const auto pair = paramgrid::PlaceControls(Control::PlusMinus, 400, 5, 5, 24, 1, 10);
  EXPECT_EQ(pair.top, 1 * 25 + 10);
  EXPECT_EQ(pair.left, 420);
  EXPECT_EQ(pair.plusLeft, 476);
  EXPECT_EQ(paramgrid::PlaceControls(Control::Acquire, 400, 7, 5, 24, 1, 0).left, 410);
  EXPECT_EQ(paramgrid::PlaceControls(Control::Acquire, 400, 7, 5, 24, 1, 0).top, 75);
  EXPECT_EQ(paramgrid::PlaceControls(Control::Combo, 400, 1, 1, 24, 1, 0).left, 401);
  // With 25-pixel rows, y 60 falls in row 2, and x 230 lies past 229, which gives column 1.
  const auto cell = paramgrid::CellAt(230, 60, 24, 229);
  EXPECT_EQ(cell.row, 2);
  EXPECT_EQ(cell.column, 1);
  EXPECT_EQ(paramgrid::CellAt(10, 10, 24, 0).column, 0);
}

}  // namespace
