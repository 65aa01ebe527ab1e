#pragma once
// What the parameter window's grids show, decided without widgets: the 15
// menus and their named objects, the rows a parameter list gives each menu
// (SDO dialect), the in-grid control of a row and its tag, the scroll range,
// and the window's geometry rules. The window (param_form.*) only draws what
// this says. Qt-free.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/parameter_record.h"

namespace paramgrid {

inline constexpr int kMenuCount = 15;
// The remote protocol has the first six menus only.
inline constexpr int kRemoteMenuCount = 6;
// MenuFromPuntaGridPuntatoriMenu's answer for an object that is no grid.
inline constexpr int kNoMenu = 255;

// One menu of the window (PuntatoriMenu).
struct MenuObjects {
  const char* sheet;
  const char* sheetCaption;  // design caption
  const char* grid;
  const char* scrollBar;
  std::uint8_t sdoCode;
  std::uint8_t remoteCode;
};
const std::array<MenuObjects, kMenuCount>& Menus();
// The SDO menu code of a menu index; also defined above 14 (4 x (i + 1)).
std::uint8_t SdoMenuCode(int index);
// The menu index of a grid (or scroll bar) by its object name; kNoMenu for others.
int MenuOfObject(const std::string& objectName);

// The in-grid control of a row (its KindMarker tag).
enum class Control : std::uint8_t { None = 0, PlusMinus = 1, Acquire = 2, Combo = 3, Table = 4 };

// Control tags: row, menu, the plus bit and the acquire/table bit.
inline constexpr std::int32_t kPlusBit = 0x100000;
inline constexpr std::int32_t kAcquireBit = 0x200000;
std::int32_t ControlTag(Control control, int menu, int row, bool plus = false);
struct TagFields {
  int row = 0;
  int menu = 0;
  bool plus = false;
  bool acquire = false;
};
TagFields DecodeTag(std::int32_t tag);

// The control a record's row gets in the SDO dialect and in the remote protocol.
Control SdoControlFor(const ParameterRecord& record);
Control RemoteControlFor(const ParameterRecord& record);

struct GridRow {
  std::int32_t record = -1;  // position in the parameter list
  std::string name;
  std::string value;
  Control control = Control::None;
  std::vector<std::string> comboItems;  // Combo: the enumeration texts, blanks trimmed
  int comboIndex = -1;                  // Combo: R0
};

struct MenuGrid {
  bool enabled = false;
  std::string caption;  // empty: the tab keeps its caption
  int rowCount = 2;     // heading row included
  std::vector<GridRow> rows;  // rows[0] is grid row 1
};

struct GridBuild {
  std::array<MenuGrid, kMenuCount> menus;
  int activePage = -1;  // the first present menu
};

// ScriviParametri_corvan's grid contents from the first `count` records of
// `list`. Sets each shown record's TabIndex and Position (its grid row).
GridBuild BuildSdoGrids(std::vector<ParameterRecord>& list, std::size_t count,
                        const std::array<std::uint8_t, kMenuCount>& menuPresent,
                        const std::array<std::string, kMenuCount>& menuNames, std::size_t menuNameCount);

// ScriviParametri's grid contents (remote protocol): the first six menus,
// each present one taking the next MenuParameterCount[m] + 1 records in
// turn (an absent one skips its records when its count is below `count`).
// The records keep their TabIndex and Position (their row in the
// controller's menu, which the protocol addresses); each shown one gets
// ObjectIndex 0, Node `node` and NotSaved 0. Enumerations get an empty combo
// box: their texts come from the controller when one is first chosen.
GridBuild BuildRemoteGrids(std::vector<ParameterRecord>& list, std::size_t count,
                           const std::array<std::uint8_t, kMenuCount>& menuPresent,
                           const std::array<std::uint16_t, kMenuCount>& menuParameterCount, std::uint8_t node);

// The first record with that tab and grid row, or -1.
std::int32_t FindRecord(const std::vector<ParameterRecord>& list, std::size_t count, int tab, int row);
// Remote protocol: the record of a row of a menu, from the menus' last row
// indices (255, or a value not below the count, marks an empty menu); -1 when
// outside the list.
std::int32_t RemoteRecord(int menu, int row, const std::array<std::uint16_t, kMenuCount>& menuParameterCount,
                          std::size_t parameterCount);

// The grid's scroll bar: hidden rows = row count - visible rows - 1, where
// the visible rows count every fully visible grid row, the heading row
// included (30 parameters with room for 10: 31 - 11 - 1 = 19). Shown, from 1
// to the hidden rows, when more than one row is hidden.
struct ScrollRange {
  bool shown = false;
  int minimum = 1;
  int maximum = 1;
};
ScrollRange ScrollFor(int rowCount, int visibleRows);
// Fully visible rows of a grid of that client height.
int VisibleRows(int clientHeight, int rowHeight, int lineWidth);

// Resizing.
inline constexpr int kMinWidth = 800;
inline constexpr int kMinHeight = 600;
inline constexpr std::array<int, 3> kDesignColumnWidths{229, 159, 129};
int GridWidth(int windowWidth);
// Widths of columns 0 and 1 for a grid width and the width of column 2.
std::array<int, 2> ValueColumnWidths(int gridWidth, int column2Width);
// Left edges of ChPc, ButtonReceiveCache, FreezeButton and Canc.
std::array<int, 4> ButtonLefts(int panelWidth);

// Where a row's controls go inside its column-2 cell (SetGridDrawCell).
struct Placement {
  int top = 0;
  int left = 0;       // minus, acquire, table button or combo box
  int plusLeft = 0;   // plus button
};
Placement PlaceControls(Control control, int cellLeft, int row, int topRow, int rowHeight, int lineWidth,
                        int gridTop);
// The cell under the pointer (SetGridMouseMove).
struct Cell {
  int row = 0;
  int column = 0;
};
Cell CellAt(int x, int y, int rowHeight, int column0Width);

}  // namespace paramgrid
