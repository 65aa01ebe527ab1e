// The parameter window and its value dialogs driven by their controls, with
// a hand-filled parameter list (no engine): the grids, the editing gate and
// steps, the restore after a refused write, the commands and the dialogs.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QMenu>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "core/access/access_rules.h"
#include "core/engine/connection_engine.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/parameter_cache_seams.h"
#include "core/engine/parameter_editing.h"
#include "core/engine/parameter_view.h"
#include "core/engine/window_requests.h"
#include "core/can/front_end_seams.h"
#include "core/windows/main_form.h"
#include "core/engine/main_globals.h"
#include "core/windows/set_node_form.h"
#include "foundation/file_params.h"
#include "foundation/language_texts.h"
#include "parameters/param_form.h"
#include "core/engine/param_form_commands.h"
#include "parameters/param_form_hooks.h"
#include "parameters/param_form_support.h"
#include "platform/ui/cp1252.h"
#include "parameters/value_dialogs.h"
#include "platform/ui/led_indicator.h"
#include "tests/support/saved_state.h"
#include "tests/support/window_test.h"
#include "wiring/parameter_window_links.h"

namespace {

// Builds one row of the hand-filled list. Only the fields set here differ from a default record,
// so any case needing enum texts, a table, a hidden flag or an acquire kind changes the returned
// copy before Load.
ParameterRecord Param(std::uint8_t menuCode, std::uint8_t kind, const char* name, std::uint32_t value = 5) {
  ParameterRecord r;
  r.MenuCode = menuCode;
  r.Kind = kind;
  r.Name = name;
  r.Value = value;
  // Only the low byte of the value goes into the first raw byte, the byte the remote-protocol
  // steps work on: 255 stays 255, while 300 would become 44.
  r.Raw[0] = static_cast<std::uint8_t>(value);
  r.Min = 0;
  r.Max = 20;
  r.Class = 0x53;
  r.Scale = 255;
  // The grid's value column shows this text, so Param(4, 2, "SPEED") appears as "SPEED=5" in
  // column 1.
  r.ValueText = std::string(name) + "=" + std::to_string(value);
  return r;
}

// Each test gets a fresh parameter window and fresh value dialogs. The global pointers the window
// code uses to reach those dialogs are aimed at the fixture's own instances.
class ParamWindow : public testing::Test {
 protected:
  // These copies of the three global arrays that SetUp rewrites are declared first. They are
  // therefore built before SetUp runs and destroyed after every other member.
  test::Saved<std::array<std::string, kLanguageTextCount>> savedTexts_{LanguageTexts};
  test::Saved<std::array<MenuAccessPair, 15>> savedAccess_{MenuAccess};
  test::Saved<std::array<std::uint16_t, kParameterMenuCount>> savedCounts_{MenuParameterCount};

  // The order of resets is the mirror of TearDown's, so no window is built over leftover records
  // or editing state.
  void SetUp() override {
    ResetEngineStateForTesting();
    ResetEngineRecordsForTesting();
    ResetParameterEditingForTesting();
    ResetParameterViewForTesting();
    ResetParameterCacheSeamsForTesting();
    paramcmd::ResetForTesting();
    LanguageTexts.fill("");
    // Every menu count starts at 255. The remote-protocol cases set menu 0's count themselves when
    // the row range matters.
    MenuParameterCount.fill(255);
    // Every menu starts both shown and editable. Single cases clear `shown` or `editable` to check
    // tabs and controls.
    for (auto& m : MenuAccess) m = {true, true};
    FileLoaded = FileLoadedSinceReceive = 0;

    form = std::make_unique<TParamForm>();
    ParamForm = form.get();
    // Both seams only count their calls. The freeze case can then check one freeze and one restart
    // without touching a real connection.
    ParamFormSeams().Start1Click = [this] { ++starts; };
    ParamFormSeams().FreezeConnection = [this] { ++freezes; };
    // The window opens these dialogs through the globals. Each global must point at a live
    // instance before any button that opens a dialog is pressed.
    acq = std::make_unique<TAcqform>();
    Acqform = acq.get();
    batt = std::make_unique<TAcqBattform>();
    AcqBattform = batt.get();
    num = std::make_unique<TFormChangeNumValue>();
    FormChangeNumValue = num.get();
    table = std::make_unique<TPTabForm>();
    PTabForm = table.get();
    // SdoSession 1 is the normal session. Cases that set it to 0 exercise the remote protocol's
    // path.
    SdoSession.store(1);
    ControllerConnected.store(1);
    ConnectionState.store(kStateIdle);
    // The message responder starts empty, so every count of shown questions and errors begins at
    // zero.
    test::Responder().Clear();
  }

  // The global pointers are cleared before the objects they point at are destroyed, so no window
  // code run during destruction reaches a dead dialog.
  void TearDown() override {
    PTabForm = nullptr;
    FormChangeNumValue = nullptr;
    AcqBattform = nullptr;
    Acqform = nullptr;
    table.reset();
    num.reset();
    batt.reset();
    acq.reset();
    ParamForm = nullptr;
    form.reset();
    FileLoaded = FileLoadedSinceReceive = 0;
    paramcmd::ResetForTesting();
    ResetParameterCacheSeamsForTesting();
    ResetParameterViewForTesting();
    ResetParameterEditingForTesting();
    ResetEngineRecordsForTesting();
    ResetEngineStateForTesting();
    test::Responder().Clear();
  }

  // Puts a list in place as the engine does at the end of a read, and builds.
  void Load(std::vector<ParameterRecord> records) {
    {
      // The list and its count are replaced under the records lock, as the engine does at the end
      // of a read.
      auto lock = RecordsLock();
      ParameterList = std::move(records);
      ParameterCount = static_cast<std::uint16_t>(ParameterList.size());
      ParameterListAllocated = 1;
    }
    MenuPresent.fill(0);
    // A menu is marked present if at least one record carries its code. This includes a menu whose
    // only records are hidden.
    for (const auto& r : ParameterList) MenuPresent[static_cast<std::size_t>(PosMenu(r.MenuCode))] = 1;
    ParametersLoaded.store(1);
    // With false, the grids are built at once; with true, the build is left to
    // TimerGraphicElaboration.
    form->ScriviParametri_corvan(false);
  }

  // Menu codes are 4 × (index + 1), so code 4 is menu 0, code 8 is menu 1 and code 60 is menu 14.
  static int PosMenu(std::uint8_t code) { return code / 4 - 1; }

  // The numeric dialog on FIRST (5) writes 12, and 9 is sent while that
  // write waits.
  void SendWhileTheWriteWaits() {
    // The ASSERT below can only leave this helper. Callers therefore check HasFatalFailure before
    // going on.
    Load({Param(4, 2, "FIRST", 5)});
    CurrentOperation.store(0);
    num->SetEditedRecord(0);
    num->show();
    num->txtNewValue->setText("12");
    test::Click(num.get(), "OkParam");
    // The first Ok has started the write of 12. The second Ok, with 9, finds that write still
    // running.
    ASSERT_EQ(CurrentOperation.load(), Op::WriteParameter);
    num->txtNewValue->setText("9");
    // The cases calling this helper check what becomes of this held 9.
    test::Click(num.get(), "OkParam");
  }

  // Column 2 of a grid row holds that row's control widget: the +/- pair, a combo box, or an
  // Acquire or Table button.
  QWidget* Cell(int menu, int row) { return form->Grids[static_cast<std::size_t>(menu)]->cellWidget(row, 2); }
  // The two buttons are told apart by their tag: the plus tag is the row plus 0x100000, and the
  // minus tag is the bare row.
  QToolButton* PlusMinus(int menu, int row, bool plus) {
    QWidget* cell = Cell(menu, row);
    if (!cell) return nullptr;
    for (auto* b : cell->findChildren<QToolButton*>())
      if (paramgrid::DecodeTag(b->property("tag").toInt()).plus == plus) return b;
    return nullptr;
  }
  // A press followed by a release. The press steps once and may start the repeat timer; the
  // release stops it.
  void Press(QAbstractButton* b) {
    ASSERT_NE(b, nullptr);
    QTest::mousePress(b, Qt::LeftButton);
    QTest::mouseRelease(b, Qt::LeftButton);
  }
  // Read under the records lock, because the window writes the list from its controls.
  std::uint32_t ValueOf(int index) {
    auto lock = RecordsLock();
    return ParameterList[static_cast<std::size_t>(index)].Value;
  }
  void SetValue(int index, std::uint32_t v) {
    auto lock = RecordsLock();
    ParameterList[static_cast<std::size_t>(index)].Value = v;
  }
  // A tab is found by its sheet's index, because hidden tabs keep their place in the tab widget.
  bool TabShown(int menu) {
    return form->ParamControl->isTabVisible(form->ParamControl->indexOf(form->Sheets[static_cast<std::size_t>(menu)]));
  }

  std::unique_ptr<TParamForm> form;
  std::unique_ptr<TAcqform> acq;
  std::unique_ptr<TAcqBattform> batt;
  std::unique_ptr<TFormChangeNumValue> num;
  std::unique_ptr<TPTabForm> table;
  // Call counts of the two seams installed in SetUp.
  int starts = 0;
  int freezes = 0;
};

// Every named control exists. The fifteen menus map to their grid, scroll bar, sheet and SDO code,
// and back again.
TEST_F(ParamWindow, NamedControlsAndMenuPointers) {
  for (const char* name : {"ParamControl", "ChPc", "ButtonReceiveCache", "FreezeButton", "Canc", "PcCh", "DBMemoParam",
                           "AlSecLabel", "PanelChk", "LabelChk", "ParamBar", "CommLabel", "File", "Memory",
                           "File_Open", "File_Save", "File_Print", "File_Txfromfile", "Receive_extended",
                           "Save_extended", "Receive_allext", "SaveALLEXT", "Memory_Receive", "Memory_Store",
                           "Memory_Restore", "RestoreParameters1", "Customer", "TimerPremuto",
                           "TimerGraphicElaboration"})
    EXPECT_NE(form->findChild<QObject*>(name), nullptr) << name;
  // For i = 14 the expected SDO code is 4 × 15 = 60, and both the grid's tag and the scroll bar's
  // tag equal the menu index.
  for (int i = 0; i < 15; ++i) {
    const auto& m = paramgrid::Menus()[static_cast<std::size_t>(i)];
    const auto p = form->PuntatoriMenu(i);
    EXPECT_EQ(p.grid, form->findChild<ParamGrid*>(m.grid));
    EXPECT_EQ(p.grid->Tag(), i);
    EXPECT_EQ(p.scrollBar->property("tag").toInt(), i);
    EXPECT_EQ(p.sheet->objectName(), m.sheet);
    // The SDO code follows 4 × (i + 1), so 4, 8, … 60.
    EXPECT_EQ(p.sdoCode, 4 * (i + 1));
    EXPECT_EQ(form->MenuFromPuntaGridPuntatoriMenu(p.grid), i);
  }
  // Index 15 is past the fifteen menus. It has no grid, yet its code still follows the formula: 4
  // × 16 = 64.
  EXPECT_EQ(form->PuntatoriMenu(15).grid, nullptr);
  EXPECT_EQ(form->PuntatoriMenu(15).sdoCode, 64);
  // A widget that is not one of the grids maps to 255, not to a menu index.
  EXPECT_EQ(form->MenuFromPuntaGridPuntatoriMenu(form->ChPc), 255);
  // Before any list is loaded, only the first grid is enabled.
  EXPECT_TRUE(form->Grids[0]->isEnabled());
  EXPECT_FALSE(form->Grids[1]->isEnabled());
}

// Checks a built grid's cells, control tags, kind markers and tabs. It also checks that the
// controls follow the change right.
TEST_F(ParamWindow, BuildShowsRowsControlsAndTabs) {
  // The leading spaces of "  ON" are not shown: the combo's first item reads "ON".
  const std::string on = "  ON", off = "OFF";
  std::vector<ParameterRecord> list = {Param(4, 2, "SPEED"), Param(4, 6, "VOLTAGE"), Param(4, 4, "MODE"),
                                       Param(4, 7, "CURVE"), Param(8, 2, "HIDDEN ONLY"), Param(4, 1, "LEVEL")};
  list[2].EnumTexts = {&on, &off};
  list[2].Max = 1;
  // A first raw byte of 1 selects the second text, so the combo opens on "OFF".
  list[2].Raw[0] = 1;
  list[3].TableLength = 3;
  list[3].TableValues = {1, 2, 3};
  list[3].TableRaw = {1, 2, 3};
  // HIDDEN ONLY is the only record of menu 1, which is why that menu is present but shows no
  // parameter row.
  list[4].Hidden = 1;
  MenuNames[0] = "MAIN MENU";
  MenuNameCount = 1;
  Load(list);

  ParamGrid* grid = form->Grids[0];
  // Six rows: the heading plus SPEED, VOLTAGE, MODE, CURVE and LEVEL. The hidden record belongs to
  // menu 1.
  EXPECT_EQ(grid->rowCount(), 6);
  EXPECT_EQ(grid->item(0, 0)->text(), "Parameter Name");
  EXPECT_EQ(grid->item(1, 0)->text(), "SPEED");
  EXPECT_EQ(grid->item(1, 1)->text(), "SPEED=5");
  // Plus on row 1 is tagged 1 + 0x100000, and minus on the same row is just 1.
  EXPECT_EQ(PlusMinus(0, 1, true)->property("tag").toInt(), 1 + 0x100000);
  EXPECT_EQ(PlusMinus(0, 1, false)->property("tag").toInt(), 1);
  auto* acquire = Cell(0, 2)->findChild<QPushButton*>();
  ASSERT_NE(acquire, nullptr);
  EXPECT_EQ(acquire->text(), "Acquire");
  // An Acquire button is tagged with its row plus 0x200000: row 2 gives 2 + 0x200000.
  EXPECT_EQ(acquire->property("tag").toInt(), 2 + 0x200000);
  auto* combo = Cell(0, 3)->findChild<QComboBox*>();
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(0), "ON");
  EXPECT_EQ(combo->currentIndex(), 1);
  EXPECT_EQ(Cell(0, 4)->findChild<QPushButton*>()->text(), "Table");
  // Each row's hidden marker holds its control kind.
  for (const auto& [row, kind] : {std::pair{1, 1}, std::pair{2, 2}, std::pair{3, 3}, std::pair{4, 4}}) {
    // The marker holds the control kind, not the record kind. Row 1 (record kind 2) has +/- and
    // marker 1, row 2 (kind 6) has Acquire and 2, row 3 has the combo and 3, and row 4 has the
    // table and 4.
    auto* marker = Cell(0, row)->findChild<QPushButton*>("KindMarker");
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->property("tag").toInt(), kind);
    EXPECT_TRUE(marker->isHidden());
  }
  EXPECT_EQ(form->ParamControl->tabText(0), "MAIN MENU");
  EXPECT_EQ(form->ParamControl->currentIndex(), 0);
  // The menu of only hidden parameters shows with the heading row and one empty row.
  EXPECT_TRUE(TabShown(1));
  // The heading row plus one empty row, the same shape a cleared grid has.
  EXPECT_EQ(form->Grids[1]->rowCount(), 2);
  EXPECT_TRUE(form->Grids[1]->isEnabled());
  // A menu with nothing has no tab and a disabled grid; a tab past the names keeps its caption.
  EXPECT_FALSE(TabShown(2));
  EXPECT_FALSE(form->Grids[2]->isEnabled());
  // Only one menu name was given, so tab 1 keeps its built-in caption.
  EXPECT_EQ(form->ParamControl->tabText(1), "Set Options");
  // Records know their tab and row.
  EXPECT_EQ(ParameterList[5].Position, 5);
  EXPECT_EQ(form->RecordAt(0, 5), 5);
  // The controls show exactly with the change right.
  EXPECT_FALSE(PlusMinus(0, 1, true)->isHidden());
  // Controls follow the change right only when the window is activated again, so FormActivate is
  // called after the right is taken away.
  MenuAccess[0].editable = false;
  form->FormActivate();
  EXPECT_TRUE(PlusMinus(0, 1, true)->isHidden());
  EXPECT_TRUE(acquire->isHidden());
}

// A menu the access rules hide gets no tab even though it has records. A build asked with true
// runs later, on the timer.
TEST_F(ParamWindow, AccessRulesHideTabsAndDeferredBuildRunsLater) {
  MenuAccess[1].shown = false;
  std::vector<ParameterRecord> list = {Param(4, 2, "A"), Param(8, 2, "B")};
  {
    auto lock = RecordsLock();
    ParameterList = list;
    ParameterCount = 2;
    ParameterListAllocated = 1;
  }
  MenuPresent.fill(0);
  MenuPresent[0] = MenuPresent[1] = 1;
  // Passing true only starts TimerGraphicElaboration; the grids keep their empty shape until it
  // fires.
  form->ScriviParametri_corvan(true);
  // Two rows here are the empty heading-plus-blank shape, not the loaded list; the WaitFor below
  // tells the two apart by the name "A".
  EXPECT_EQ(form->Grids[0]->rowCount(), 2);  // not yet
  EXPECT_TRUE(form->TimerGraphicElaboration->Enabled());
  // The real timer has to fire, so the check waits on the event loop rather than calling the
  // handler.
  ASSERT_TRUE(test::WaitFor([&] { return form->Grids[0]->rowCount() == 2 && form->Grids[0]->item(1, 0) &&
                                         form->Grids[0]->item(1, 0)->text() == "A"; }));
  EXPECT_FALSE(form->TimerGraphicElaboration->Enabled());
  EXPECT_TRUE(TabShown(0));
  // Menu 1 has its record B but no tab, because MenuAccess[1].shown is false.
  EXPECT_FALSE(TabShown(1));
}

// The grid scrolls by hiding rows above the top row. The heading row stays visible, and the scroll
// bar's range follows from the row count and the visible rows.
TEST_F(ParamWindow, ScrollBarAndTopRow) {
  form->resize(1000, 700);
  form->show();
  test::Pump();
  std::vector<ParameterRecord> list;
  for (int i = 0; i < 30; ++i) list.push_back(Param(4, 2, ("P" + std::to_string(i)).c_str()));
  Load(list);
  ParamGrid* grid = form->Grids[0];
  QScrollBar* bar = form->Scrolls[0];
  // The visible row count depends on the window's real size, so the checks below are written in
  // terms of it.
  const int visible = grid->VisibleRowCount();
  ASSERT_GT(visible, 2);
  ASSERT_LT(visible, 25);
  EXPECT_FALSE(bar->isHidden());
  EXPECT_EQ(bar->minimum(), 1);
  // 30 records plus the heading make 31 rows; with 10 visible rows the maximum would be 31 − 10 −
  // 1 = 20. The minimum of 1 keeps the heading out of the scroll range.
  EXPECT_EQ(bar->maximum(), 31 - visible - 1);
  // Moving the bar to 5 makes row 5 the top row. Rows 1 to 4 are hidden, and the heading row 0
  // stays.
  bar->setValue(5);
  EXPECT_EQ(grid->TopRow(), 5);
  EXPECT_TRUE(grid->isRowHidden(4));
  EXPECT_FALSE(grid->isRowHidden(5));
  EXPECT_FALSE(grid->isRowHidden(0));
  // The control of a scrolled-out row is hidden with its row.
  EXPECT_TRUE(PlusMinus(0, 2, true)->isHidden());
  EXPECT_FALSE(PlusMinus(0, 6, true)->isHidden());
  // Clearing puts the bar and the top row back.
  CancellaParametri();
  EXPECT_TRUE(bar->isHidden());
  EXPECT_EQ(grid->rowCount(), 2);
  EXPECT_EQ(grid->TopRow(), 1);
}

// Scrolled down, then made tall enough for every row: the scroll bar goes
// and the first rows come back, else nothing could reach them again.
TEST_F(ParamWindow, GrowingTheWindowBringsScrolledRowsBack) {
  // Rows are scrolled out, then the window grows tall enough for all 31 rows.
  form->resize(1000, 700);
  form->show();
  test::Pump();
  std::vector<ParameterRecord> list;
  for (int i = 0; i < 30; ++i) list.push_back(Param(4, 2, ("P" + std::to_string(i)).c_str()));
  Load(list);
  form->Scrolls[0]->setValue(5);
  ASSERT_EQ(form->Grids[0]->TopRow(), 5);
  // The resize is asynchronous, so the check waits until the new height is in place.
  form->resize(1000, 1200);
  ASSERT_TRUE(test::WaitFor([&] { return form->height() == 1200; }));
  test::Pump();
  // The bar goes away and the top row returns to 1. With the bar hidden, rows 1 to 4 could no
  // longer be brought back otherwise.
  EXPECT_TRUE(form->Scrolls[0]->isHidden());
  EXPECT_EQ(form->Grids[0]->TopRow(), 1);
  EXPECT_FALSE(form->Grids[0]->isRowHidden(1));
}

// A window made smaller than 800 × 600 snaps back to at least that size. At a width of 1000, every
// grid is 653 pixels wide.
TEST_F(ParamWindow, ResizeSnapsBackAndWidensTheGrids) {
  form->resize(600, 400);
  form->show();
  test::Pump();
  // The requested size was 600 × 400, and the window holds itself at the minimum instead.
  EXPECT_GE(form->width(), 800);
  EXPECT_GE(form->height(), 600);
  form->resize(1000, 700);
  test::Pump();
  // Both the first and the last grid get the same width, so the widening reaches all fifteen
  // sheets.
  EXPECT_EQ(form->Grids[0]->width(), 653);
  EXPECT_EQ(form->Grids[14]->width(), 653);
}

// As a user first meets it: shown at its default size without any resize by
// hand, and after being dragged smaller than it may be.
TEST_F(ParamWindow, LaidOutWhenShownAndAfterEveryResize) {
  // The built-in texts are loaded so that the layout checks see the real captions and column
  // headings.
  for (int row = 0; row < kLanguageTextCount; ++row) LanguageTexts[static_cast<std::size_t>(row)] = std::string(BuiltInLanguageText(row));
  const std::string on = "ON", off = "OFF";
  std::vector<ParameterRecord> list = {Param(4, 2, "ACCELERATION DELAY"), Param(4, 4, "TRUCK TYPE"),
                                       Param(4, 7, "SPEED CURVE"), Param(4, 1, "ADJUSTMENT BATTERY"),
                                       Param(4, 2, "MAXIMUM SPEED FORWARD")};
  list[0].ValueText = "1.50 sec";
  list[1].EnumTexts = {&on, &off};
  list[1].Max = 1;
  list[2].TableLength = 3;
  list[2].TableValues = {1, 2, 3};
  list[2].TableRaw = {1, 2, 3};
  list[4].ValueText = "100 %";
  Load(list);
  form->show();
  test::Pump();
  EXPECT_GE(form->width(), 800);
  // The grid width comes from the same function the window uses, so the check holds at whatever
  // width the window actually takes.
  EXPECT_EQ(form->Grids[0]->width(), paramgrid::GridWidth(form->width()));
  test::CheckLayout(form.get(), "ParamWindowDefault");

  form->resize(500, 300);
  // Dragged to 500 × 300, the window must first snap back to its minimum before the layout is
  // checked again.
  ASSERT_TRUE(test::WaitFor([&] { return form->width() >= 800 && form->height() >= 600; }));
  test::Pump();
  EXPECT_EQ(form->Grids[0]->width(), paramgrid::GridWidth(form->width()));
  test::CheckLayout(form.get(), "ParamWindowSmall");
}

// A single press steps once and starts one write. The gate cases below leave the value alone.
TEST_F(ParamWindow, OnePressIsOneStepAndTheGateHolds) {
  Load({Param(4, 2, "SPEED", 5), Param(4, 5, "WRAP", 20)});
  Press(PlusMinus(0, 1, true));
  EXPECT_EQ(ValueOf(0), 6u);
  EXPECT_EQ(CurrentOperation.load(), Op::WriteParameter);
  EXPECT_EQ(CurrentParameter.load(), 0);
  EXPECT_EQ(form->SelectedRow(), 1);
  // SavedRow and SavedValue keep the stepped row and its old value (row 1 and 5), which a refused
  // write restores.
  EXPECT_EQ(SavedRow, 1);
  EXPECT_EQ(SavedValue, 5u);
  EXPECT_FALSE(form->TimerPremuto->Enabled());  // released
  // Pressing plus on WRAP, which starts at its Max of 20, exercises the wrap.
  Press(PlusMinus(0, 2, true));
  // Kind 5 wraps from Max 20 to Min 0 instead of stopping at 20.
  EXPECT_EQ(ValueOf(1), 0u);  // kind 5 wraps from Max to Min

  // Each gate has a setter and its undo. Each gate is tried alone on a freed engine, and the value
  // must stay at 6 every time.
  struct Gate {
    const char* what;
    std::function<void()> set, undo;
  } gates[] = {
      {"list read", [] { CurrentOperation.store(Op::ReadParameterList); }, [] { CurrentOperation.store(0); }},
      {"edit locked", [] { EditLocked = 1; }, [] { EditLocked = 0; }},
      {"frozen", [this] { form->FreezeButtonClick(); }, [this] { form->EndFreeze(); }},
      {"menu absent", [] { MenuPresent[0] = 0; }, [] { MenuPresent[0] = 1; }},
  };
  // SPEED was left at 6 by the first press, so any step a gate let through would show as 7.
  for (const Gate& g : gates) {
    // The engine is freed before each gate, so only that gate, and not the write started earlier,
    // can block the press.
    CurrentOperation.store(0);
    g.set();
    Press(PlusMinus(0, 1, true));
    EXPECT_EQ(ValueOf(0), 6u) << g.what;
    g.undo();
  }
}

// Holding plus steps once at the press, then steps on each timer tick: by 1 for fifteen ticks,
// then by 4, up to Max.
TEST_F(ParamWindow, HoldingPlusRepeatsWithTheTimer) {
  Load({Param(4, 2, "SPEED", 0)});
  {
    auto lock = RecordsLock();
    ParameterList[0].Max = 100;
  }
  QToolButton* plus = PlusMinus(0, 1, true);
  // The press alone steps 0 to 1 and starts the repeat timer at 400 ms.
  QTest::mousePress(plus, Qt::LeftButton);
  EXPECT_EQ(ValueOf(0), 1u);
  EXPECT_TRUE(form->TimerPremuto->Enabled());
  // The first repeat waits 400 ms; later repeats come every 60 ms.
  EXPECT_EQ(form->TimerPremuto->interval(), 400);
  // The test plays the timer: fifteen steps of 1, then steps of 4.
  for (int i = 0; i < 15; ++i) form->TimerPremutoTimer();
  // After fifteen ticks of 1 the value is 1 + 15 = 16 and RepeatStepCount is 15.
  EXPECT_EQ(form->TimerPremuto->interval(), 60);
  EXPECT_EQ(ValueOf(0), 16u);
  EXPECT_EQ(RepeatStepCount, 15);
  // The sixteenth tick steps by 4: 16 to 20.
  form->TimerPremutoTimer();
  EXPECT_EQ(ValueOf(0), 20u);
  // Forty more steps of 4 would pass 100, so the value stops at the Max set above.
  for (int i = 0; i < 40; ++i) form->TimerPremutoTimer();
  EXPECT_EQ(ValueOf(0), 100u);  // stops at Max
  // Releasing stops the timer and sets the repeat count back to 0, so the next hold starts again
  // with steps of 1.
  QTest::mouseRelease(plus, Qt::LeftButton);
  EXPECT_FALSE(form->TimerPremuto->Enabled());
  EXPECT_EQ(RepeatStepCount, 0);
}

// A combo choice whose index is above Max is refused without a write. A choice within Max is
// written.
TEST_F(ParamWindow, ComboBoxWritesAnIndexWithinMax) {
  const std::string a = "A", b = "B", c = "C";
  auto mode = Param(4, 4, "MODE", 0);
  mode.EnumTexts = {&a, &b, &c};
  // Three texts came but Max is 1, so only indexes 0 and 1 may be written.
  mode.Max = 1;  // the controller allows two values though three texts came
  Load({mode});
  // Index 2 is above Max 1, so the value stays 0 and no operation starts.
  form->BoxChange(paramgrid::ControlTag(paramgrid::Control::Combo, 0, 1), 2, "C");
  EXPECT_EQ(ValueOf(0), 0u);
  EXPECT_EQ(CurrentOperation.load(), 0);
  // Index 1 is within Max, so it is written and a WriteParameter starts.
  form->BoxChange(paramgrid::ControlTag(paramgrid::Control::Combo, 0, 1), 1, "B");
  EXPECT_EQ(ValueOf(0), 1u);
  EXPECT_EQ(CurrentOperation.load(), Op::WriteParameter);
}

// A choice of the grid's list, opened by a click as often as wanted: its
// list has the keyboard with the current choice marked, so the next one is
// one key down and Enter writes it.
TEST_F(ParamWindow, ComboListTakesTheKeyboardAtEveryOpening) {
  // Opening the grid's combo list twice exercises the keyboard at each opening: Down then Return
  // must pick the next text and write it.
  const std::string a = "A", b = "B", c = "C";
  auto mode = Param(4, 4, "MODE", 0);
  mode.EnumTexts = {&a, &b, &c};
  mode.Max = 2;
  form->show();
  Load({mode});
  // Keys only reach the popup once the window is active, so the check waits for activation first.
  ASSERT_TRUE(test::WaitFor([&] { return QApplication::activeWindow() == form.get(); }));
  auto* box = qobject_cast<QComboBox*>(Cell(0, 1)->findChild<QComboBox*>());
  ASSERT_NE(box, nullptr);
  for (std::uint32_t next : {1u, 2u}) {
    SCOPED_TRACE(next);
    CurrentOperation.store(0);
    // A real click opens the popup list, which is where the keyboard must land.
    test::ClickOn(box);
    ASSERT_TRUE(test::WaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    QWidget* list = QApplication::activePopupWidget();
    // The current choice is marked in the list, so one Down moves to the next index: 0 to 1, then
    // 1 to 2.
    test::PressKeyIn(list, Qt::Key_Down);
    test::PressKeyIn(list, Qt::Key_Return);
    EXPECT_TRUE(test::WaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    EXPECT_EQ(ValueOf(0), next);
    EXPECT_EQ(CurrentOperation.load(), Op::WriteParameter);
  }
}

// After a refused write from the numeric dialog, the restore brings back the dialog's record and
// row, not the last row stepped with +/-.
TEST_F(ParamWindow, RefusedWriteRestoresTheRowOfTheNumericDialog) {
  Load({Param(4, 2, "FIRST", 5), Param(4, 2, "SECOND", 7)});
  // FIRST goes from 5 to 6, and SavedRow becomes row 1.
  Press(PlusMinus(0, 1, true));  // the last +/- row is FIRST
  CurrentOperation.store(0);
  num->SetEditedRecord(1);
  num->show();
  num->txtNewValue->setText("12");
  test::Click(num.get(), "OkParam");
  EXPECT_EQ(ValueOf(1), 12u);
  EXPECT_EQ(CurrentParameter.load(), 1);
  EXPECT_EQ(CurrentOperation.load(), Op::WriteParameter);
  // The controller refuses: the engine calls RipristinaParam.
  form->RipristinaParam();
  EXPECT_EQ(ValueOf(1), 7u);
  // SECOND is back to 7, while FIRST keeps its stepped 6: only the refused record is restored.
  EXPECT_EQ(ValueOf(0), 6u);
  EXPECT_EQ(CurrentParameter.load(), 1);
  // The selection moves to SECOND's row 2, not to the +/- row 1 that SavedRow held.
  EXPECT_EQ(form->SelectedRow(), 2);
  num->close();
}

// A value typed and sent while the last one's write waits is written once
// that write ends: neither lost nor written over the one waiting.
TEST_F(ParamWindow, AnOkWhileTheWriteWaitsWritesWhenItEnds) {
  // The value being written stays 12 while 9 waits. Once that write ends, 9 is written, and only
  // once.
  SendWhileTheWriteWaits();
  // An ASSERT failed inside the helper, so there is no write to follow.
  if (HasFatalFailure()) return;
  EXPECT_EQ(ValueOf(0), 12u) << "the waiting write's value changed under it";
  // The engine ends the write.
  CurrentOperation.store(0);
  // WriteAnswered is how the dialog learns the write has ended. The held value is sent afterwards,
  // not within this call.
  num->WriteAnswered();
  // The held write starts asynchronously, so the check waits for WriteParameter rather than
  // expecting it at once.
  ASSERT_TRUE(test::WaitFor([] { return CurrentOperation.load() == Op::WriteParameter; }))
      << "the Ok sent while the write waited was lost";
  EXPECT_EQ(ValueOf(0), 9u);
  // Held once: the next write's end writes nothing more.
  CurrentOperation.store(0);
  // A second end of a write finds nothing held, so no new operation starts.
  num->WriteAnswered();
  test::Pump();
  EXPECT_EQ(CurrentOperation.load(), 0);
  num->close();
}

// A write the connection's end leaves unanswered ends the Ok held on it:
// the value is not written with no controller, nor later to the next one.
TEST_F(ParamWindow, AnOkHeldEndsWithAWriteLostWithTheConnection) {
  // When the connection drops with the write unanswered, the held Ok is dropped too. It is neither
  // sent with no controller nor sent to the next one.
  SendWhileTheWriteWaits();
  if (HasFatalFailure()) return;
  // The connection ends as the engine ends it, without an answer.
  ControllerConnected.store(0);
  CurrentOperation.store(0);
  // The dialog's own timer has to tick at least once with no connection, so the spy waits for a
  // timeout.
  QSignalSpy looked(num->OutTimer, &QTimer::timeout);
  ASSERT_TRUE(test::WaitFor([&] { return !looked.isEmpty(); }));
  test::Pump();
  EXPECT_EQ(CurrentOperation.load(), 0) << "the held value was written with no connection";
  // Connected again: the end of another write finds nothing held.
  ControllerConnected.store(1);
  // Connected again, an ended write must not send the 9 that was held before the drop.
  num->WriteAnswered();
  test::Pump();
  EXPECT_EQ(CurrentOperation.load(), 0) << "the held value was written to the next connection";
  EXPECT_EQ(ValueOf(0), 12u);
  num->close();
}

// The dialog closed while its write waits and opened again: an Ok on the
// value that write carries is that value sent twice; on another record, or
// another element of the same table, it is a write of its own.
TEST_F(ParamWindow, AnOkInTheDialogOpenedAgainWritesOnceWhatIsOnItsWay) {
  // The dialog closes while its write waits and opens again. An Ok on the same value is dropped;
  // an Ok on another record or table element is held and written later.
  auto curve = Param(4, 7, "CURVE", 10);
  curve.TableLength = 3;
  curve.TableValues = {10, 20, 30};
  curve.TableRaw = {10, 20, 30};
  struct Opening {
    std::int32_t record;
    // For a table opening, this is the element's column in the table window's first row.
    int column = -1;  // the table window's cell; -1 opens from the grid
  };
  struct Case {
    const char* name;
    Opening first, second;
    bool writes;  // the second opening's Ok
  };
  // Records are FIRST (0), SECOND (1) and CURVE (2). Table cases pick CURVE's element 1, then
  // element 1 or 2.
  const Case cases[] = {
      {"the same record", {0}, {0}, false},
      {"another record", {0}, {1}, true},
      {"the same element of a table", {2, 1}, {2, 1}, false},
      {"another element of the same table", {2, 1}, {2, 2}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load({Param(4, 2, "FIRST", 5), Param(4, 2, "SECOND", 7), curve});
    CurrentOperation.store(0);
    const auto open = [&](const Opening& o) {
      if (o.column < 0) {
        num->SetEditedRecord(o.record);
        num->show();
        return;
      }
      // The table window is opened on CURVE, and clicking a cell opens the numeric dialog on that
      // element.
      table->SetTableRecord(o.record, true);
      table->show();
      // Column first, row second: column 1 of row 0 is element 1.
      table->GridSelectCell(o.column, 0);
    };
    open(c.first);
    ASSERT_TRUE(num->isVisible());
    num->txtNewValue->setText("12");
    test::Click(num.get(), "OkParam");
    // The first Ok's write is now running, and the second opening's Ok arrives while it waits.
    ASSERT_EQ(CurrentOperation.load(), Op::WriteParameter);
    num->close();
    open(c.second);
    ASSERT_TRUE(num->isVisible());
    // Keeps what the reopened dialog shows, to check later that the dropped Ok leaves that text
    // selected.
    const QString shown = num->txtNewValue->text();
    test::Click(num.get(), "OkParam");
    EXPECT_EQ(CurrentOperation.load(), Op::WriteParameter) << "the Ok took the waiting write's place";
    // The engine ends the first write.
    CurrentOperation.store(0);
    // The end of the first write is where a held second Ok gets sent.
    num->WriteAnswered();
    if (c.writes) {
      EXPECT_TRUE(test::WaitFor([] { return CurrentOperation.load() == Op::WriteParameter; }))
          << "the Ok of the second opening was lost";
      EXPECT_EQ(CurrentParameter.load(), c.second.record);
    } else {
      test::Pump();
      EXPECT_EQ(CurrentOperation.load(), 0) << "the value on its way was written again";
      // When the Ok is dropped, the field keeps its value selected, ready to be typed over.
      EXPECT_EQ(num->txtNewValue->selectedText(), shown);
    }
    CurrentOperation.store(0);
    num->close();
    table->close();
  }
}

// An Ok while the engine runs another operation (here the serial number
// read) is held until that one ends: written in its place, the value would
// be dropped at its end, unsent.
TEST_F(ParamWindow, AnOkWhileAnotherOperationRunsWritesWhenItEnds) {
  // An Ok given while the serial-number read runs does not replace that read. The value waits and
  // is written once the read ends.
  Load({Param(4, 2, "FIRST", 5)});
  CurrentOperation.store(Op::ReadSerialNumber);
  num->SetEditedRecord(0);
  num->show();
  num->txtNewValue->setText("12");
  test::Click(num.get(), "OkParam");
  // The running read is left in place and the record keeps 5 until the write can start.
  EXPECT_EQ(CurrentOperation.load(), Op::ReadSerialNumber);
  EXPECT_EQ(ValueOf(0), 5u);
  // The read ends; the dialog's timer sees the engine free.
  CurrentOperation.store(0);
  // Nothing calls WriteAnswered here. The held value is sent when the dialog's timer sees the
  // engine free.
  EXPECT_TRUE(test::WaitFor([] { return CurrentOperation.load() == Op::WriteParameter; }))
      << "the Ok asked during the read was lost";
  EXPECT_EQ(ValueOf(0), 12u);
  CurrentOperation.store(0);
  num->close();
}

// From the table window, a refused element write gives back the old element value and keeps the
// element index.
TEST_F(ParamWindow, RefusedTableElementGetsItsOldValue) {
  auto curve = Param(4, 7, "CURVE", 0);
  curve.TableLength = 3;
  curve.TableValues = {10, 20, 30};
  curve.TableRaw = {10, 20, 30};
  Load({Param(4, 2, "OTHER"), curve});
  // Row 2 is CURVE's Table button, and pressing it opens the table window.
  Press(Cell(0, 2)->findChild<QPushButton*>());
  ASSERT_TRUE(table->isVisible());
  // The parameter window is disabled while the table window is open.
  EXPECT_FALSE(form->isEnabled());
  EXPECT_EQ(table->windowTitle(), "CURVE");
  EXPECT_EQ(table->Grid->columnCount(), 3);
  // Column 1 of row 0 is element 1, which holds 20.
  table->GridSelectCell(1, 0);
  ASSERT_TRUE(num->isVisible());
  // The table window is in turn disabled while the numeric dialog is open on its element.
  EXPECT_FALSE(table->isEnabled());
  EXPECT_EQ(num->txtNewValue->text(), "20");
  num->txtNewValue->setText("25");
  // The Ok writes 25 into the element at once, before any answer comes.
  num->OkParamClick();
  {
    auto lock = RecordsLock();
    EXPECT_EQ(ParameterList[1].TableValues[1], 25);
  }
  // The refusal puts 20 back in element 1 and leaves TableIndex at 1, so the restore knows which
  // element it was.
  form->RipristinaParam();
  {
    auto lock = RecordsLock();
    EXPECT_EQ(ParameterList[1].TableValues[1], 20);
    EXPECT_EQ(ParameterList[1].TableIndex, 1);
  }
  EXPECT_EQ(CurrentParameter.load(), 1);
  num->close();
  EXPECT_TRUE(table->isEnabled());
  table->close();
  EXPECT_TRUE(form->isEnabled());
}

// A double click on a name cell opens the numeric dialog only for kind 2. A double click outside
// the name column opens nothing.
TEST_F(ParamWindow, DoubleClickOpensTheNumericDialogOnlyForNumbers) {
  form->show();
  Load({Param(4, 2, "NUMBER"), Param(4, 1, "LEVEL"), Param(4, 3, "VOLT")});
  ParamGrid* grid = form->Grids[0];
  // A point 5 pixels into the grid's viewport, mapped to window coordinates, falls in the name
  // column.
  const QPoint nameCell = grid->viewport()->mapTo(form.get(), QPoint(5, 5));
  struct Case {
    int row;
    bool opens;
  } cases[] = {{1, true}, {2, false}, {3, false}};
  // Rows 1 to 3 hold kinds 2, 1 and 3. Only row 1 opens the dialog.
  for (const Case& c : cases) {
    NameClickRow = c.row;
    form->PChGridDblClick(grid, nameCell);
    EXPECT_EQ(num->isVisible(), c.opens) << c.row;
    if (num->isVisible()) {
      // The parameter window hides while the dialog is open and is shown again when the dialog
      // closes.
      EXPECT_FALSE(form->isVisible());
      num->close();
      EXPECT_TRUE(form->isVisible());
    }
  }
  NameClickRow = 1;
  // A point just past the first column's width is in the value column, which opens nothing even
  // for a number.
  form->PChGridDblClick(grid, nameCell + QPoint(grid->columnWidth(0) + 5, 0));
  EXPECT_FALSE(num->isVisible());
}

// Receiving over a loaded list asks first. Cancel keeps the list, and Ok clears it and queues the
// list read.
TEST_F(ParamWindow, ReceiveAsksBeforeDiscardingALoadedList) {
  Load({Param(4, 2, "A")});
  // The queued Cancel answers the question the click shows, so nothing is queued and the list
  // stays.
  test::Responder().QueueButton(ui::Cancel);
  test::Click(form.get(), "ChPc");
  ASSERT_EQ(test::Responder().Records().size(), 1u);
  EXPECT_EQ(test::Responder().Records()[0].text, "Do you wish to acquire parameter and lose old data?");
  EXPECT_EQ(PendingRequests.load(), 0u);
  EXPECT_EQ(ParameterList.size(), 1u);
  // This time the queued Ok answers the question.
  test::Responder().QueueButton(ui::Ok);
  // A request already pending is there to show what the receive does with it.
  PendingRequests.store(Req::ReadTesterList);
  test::Click(form.get(), "ChPc");
  // The pending requests are replaced by the list read alone, not added to it.
  EXPECT_EQ(PendingRequests.load(), Req::ReadParameterList);
  EXPECT_TRUE(ParameterList.empty());
  EXPECT_EQ(ParametersLoaded.load(), 0);
  EXPECT_EQ(form->Grids[0]->rowCount(), 2);
  EXPECT_EQ(MenuToReceive[3], 1);
}

// A receive during a running list read does nothing. The receive from the cache asks no question
// and clears the file flags.
TEST_F(ParamWindow, ReceiveDuringAListReadAndAfterAFile) {
  // A list read is running, so the click must not queue a second one.
  CurrentOperation.store(Op::ReadParameterList);
  test::Click(form.get(), "ChPc");
  EXPECT_EQ(PendingRequests.load(), 0u);
  CurrentOperation.store(0);
  FileLoaded = FileLoadedSinceReceive = 1;
  // The cache button starts disabled, so a real click on it is not delivered.
  test::Click(form.get(), "ButtonReceiveCache");  // disabled: nothing
  // Calling the handler with the cache button as sender takes the cache path, whatever the
  // button's state.
  form->ChPcClick(form->ButtonReceiveCache);
  EXPECT_EQ(ReceiveFromCache, 1);
  EXPECT_EQ(PendingRequests.load(), Req::ReadParameterList);
  EXPECT_EQ(FileLoaded, 0);
  EXPECT_EQ(FileLoadedSinceReceive, 0);
  // With a file loaded, the cache receive still shows no question.
  EXPECT_TRUE(test::Responder().Records().empty());
}

// Closing ends parameter editing, except while a store runs. A running list read is dropped rather
// than restarted.
TEST_F(ParamWindow, CloseEndsEditingUnlessAStoreRuns) {
  // Each case gives the operation and connection state at close, whether the end-of-editing
  // request should be queued, and the state left after.
  struct Case {
    OperationCode op;
    std::int32_t state;
    bool dontSave;
    OperationCode opAfter;
    std::int32_t stateAfter;
  } cases[] = {
      {0, kStateIdle, true, 0, kStateIdle},
      {Op::StoreParameters, 30, false, Op::StoreParameters, kStateIdle},
      {Op::ReadParameterList, 9, true, 0, kStateIdle},  // the read is abandoned, not restarted
  };
  // The same window is shown and closed for each case, with the request flags cleared before each
  // one.
  for (const Case& c : cases) {
    form->show();
    PendingRequests.store(0);
    CurrentOperation.store(c.op);
    ConnectionState.store(c.state);
    ParametersLoaded.store(1);
    // The store case keeps its operation but returns the connection state from 30 to idle.
    test::Click(form.get(), "Canc");
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ((PendingRequests.load() & Req::EndParameterEditing) != 0, c.dontSave) << c.op;
    EXPECT_EQ(CurrentOperation.load(), c.opAfter) << c.op;
    EXPECT_EQ(ConnectionState.load(), c.stateAfter) << c.op;
  }
}

// Freeze is refused while a write runs. Once frozen, a second press restarts through Start1Click,
// and the engine's EndFreeze unfreezes. Freeze is not available under the remote protocol.
TEST_F(ParamWindow, FreezeTwiceReconnects) {
  form->FreezeButton->setEnabled(true);
  form->FreezeButton->show();
  // With a write running, the freeze click must change nothing.
  CurrentOperation.store(Op::WriteParameter);
  test::Click(form.get(), "FreezeButton");
  EXPECT_FALSE(form->Frozen());  // a write runs
  CurrentOperation.store(0);
  // With the engine free, the same click freezes.
  test::Click(form.get(), "FreezeButton");
  EXPECT_TRUE(form->Frozen());
  EXPECT_EQ(form->FreezeButton->text(), "Unfreeze");
  // Freezing sets the connection state to a new start and calls the freeze seam once.
  EXPECT_EQ(ConnectionState.load(), kStateStartConnection);
  EXPECT_EQ(freezes, 1);
  EXPECT_TRUE(EngineViewHooks().ParameterWindowFrozen());
  // A press while frozen restarts through the Start1Click seam and does not unfreeze by itself.
  test::Click(form.get(), "FreezeButton");
  EXPECT_EQ(starts, 1);
  // The engine ends the freeze when it is idle again.
  EngineViewHooks().EndFreeze();
  EXPECT_FALSE(form->Frozen());
  EXPECT_EQ(form->FreezeButton->text(), "Freeze");
  // Not in the remote protocol.
  SdoSession.store(0);
  test::Click(form.get(), "FreezeButton");
  EXPECT_FALSE(form->Frozen());
}

// The cache receive button is enabled only with an SDO session and a valid cache, whether set by
// activation or by OkPulsanti.
TEST_F(ParamWindow, ReceiveCacheNeedsAnSdoSessionAndAValidCache) {
  // The cache check is a hook, so each case chooses its answer.
  ParameterCacheHooks().CacheValid = [] { return true; };
  struct Case {
    std::uint8_t sdo;
    bool enabled;
  } cases[] = {{1, true}, {0, false}};
  for (const Case& c : cases) {
    SdoSession.store(c.sdo);
    form->FormActivate();
    EXPECT_EQ(form->ButtonReceiveCache->isEnabled(), c.enabled);
    // OkPulsanti reached through the engine's view hooks must give the same enabled state as
    // activation.
    form->KoPulsanti();
    EngineViewHooks().OkPulsanti(true);
    EXPECT_EQ(form->ButtonReceiveCache->isEnabled(), c.enabled);
  }
  // With the cache invalid, even an SDO session leaves the button disabled.
  ParameterCacheHooks().CacheValid = [] { return false; };
  SdoSession.store(1);
  form->FormActivate();
  EXPECT_FALSE(form->ButtonReceiveCache->isEnabled());
}

// KoPulsanti disables every command. OkPulsanti(false) allows receive and open, and true adds
// store, save and the customer command. A store then disables its own button.
TEST_F(ParamWindow, ButtonsFollowTheEngine) {
  // Every menu action and both transfer buttons go off together.
  form->KoPulsanti();
  for (const char* name : {"Memory_Restore", "Memory_Store", "Memory_Receive", "File_Open", "File_Txfromfile",
                           "File_Save", "File_Print", "Customer"})
    EXPECT_FALSE(form->findChild<QAction*>(name)->isEnabled()) << name;
  EXPECT_FALSE(form->ChPc->isEnabled());
  EXPECT_FALSE(form->PcCh->isEnabled());
  // With false, receive and file open come back while store and save stay off.
  form->OkPulsanti(false);
  EXPECT_TRUE(form->ChPc->isEnabled());
  EXPECT_TRUE(form->File_Open->isEnabled());
  EXPECT_FALSE(form->PcCh->isEnabled());
  EXPECT_FALSE(form->File_Save->isEnabled());
  // With true, store to the controller and the customer action are enabled too.
  form->OkPulsanti(true);
  EXPECT_TRUE(form->PcCh->isEnabled());
  EXPECT_TRUE(form->Customer->isEnabled());
  // Clicking store starts StoreParameters and disables PcCh, so the store cannot be pressed again
  // while it runs.
  test::Click(form.get(), "PcCh");
  EXPECT_FALSE(form->PcCh->isEnabled());
  EXPECT_EQ(CurrentOperation.load(), Op::StoreParameters);
}

// The front end's bus-error steps unfreeze the window and hide the checksum panel, the progress
// bar and the communication label.
TEST_F(ParamWindow, BusErrorStepsResetTheWindow) {
  form->FreezeButton->setEnabled(true);
  form->FreezeButtonClick();
  form->PanelChk->show();
  form->ParamBar->show();
  form->CommLabel->show();
  // These two seam calls are what the CAN front end makes. Their effect on the window is checked
  // below.
  CanFrontEnd::FrontEndSeams().ResetFreezeButton();
  CanFrontEnd::FrontEndSeams().HideParameterProgress();
  EXPECT_FALSE(form->Frozen());
  EXPECT_TRUE(form->PanelChk->isHidden());
  EXPECT_TRUE(form->ParamBar->isHidden());
  EXPECT_TRUE(form->CommLabel->isHidden());
}

// After the list is freed under open dialogs, each dialog's next timer tick stops that timer. An
// Ok afterwards writes nothing.
TEST_F(ParamWindow, FreedListUnderOpenDialogsStopsTheirTimers) {
  Load({Param(4, 2, "NUMBER", 9), Param(4, 3, "VOLT", 100)});
  // EditedParam 1 is the VOLT record, whose name the acquire window shows.
  EditedParam = 1;
  acq->show();
  EXPECT_EQ(test::Text(acq.get(), "Label1"), "VOLT");
  EXPECT_TRUE(acq->Timer1->Enabled());
  num->SetEditedRecord(0);
  num->show();
  EXPECT_TRUE(num->OutTimer->Enabled());
  // The list is freed while both dialogs are open with their timers running.
  CancellaParametri();
  acq->Timer1Timer();
  num->OutTimerTimer();
  EXPECT_FALSE(acq->Timer1->Enabled());
  EXPECT_FALSE(num->OutTimer->Enabled());
  // The record this dialog was opened on no longer exists, so the Ok starts no operation.
  num->OkParamClick();  // writes nothing into the freed list
  EXPECT_EQ(CurrentOperation.load(), 0);
  acq->close();
  num->close();
  // Closing the acquire window leaves no acquire marked active.
  EXPECT_EQ(AcquireActive, 0);
}

// The Acquire button opens the acquire window, locks editing and disables the grid. Closing the
// window undoes all three.
TEST_F(ParamWindow, AcquireButtonOpensAndSecondPressEnds) {
  Load({Param(4, 6, "ACC", 100)});
  QPushButton* acquire = Cell(0, 1)->findChild<QPushButton*>();
  // Kind 6 gets an Acquire button in column 2. Pressing it also starts a WriteParameter on record
  // 0.
  Press(acquire);
  EXPECT_TRUE(acq->isVisible());
  EXPECT_EQ(AcquireActive, 1);
  EXPECT_EQ(EditLocked, 1);
  EXPECT_EQ(EditedParam, 0);
  EXPECT_FALSE(form->Grids[0]->isEnabled());
  EXPECT_EQ(CurrentOperation.load(), Op::WriteParameter);
  // One tick moves the progress bar to the record's value of 100.
  acq->Timer1Timer();
  EXPECT_EQ(acq->ProgressBar1->value(), 100);
  // Closing unlocks editing, clears the active flag and enables the grid again.
  acq->close();
  EXPECT_EQ(EditLocked, 0);
  EXPECT_EQ(AcquireActive, 0);
  EXPECT_TRUE(form->Grids[0]->isEnabled());
}

// A record with AcquireKind 1 opens the battery window. Its spin buttons stay within 0 to 255,
// though a write is still started at either end.
TEST_F(ParamWindow, BatteryWindowStepsWithinAByte) {
  auto battery = Param(4, 2, "BATTERY", 255);
  // AcquireKind 1 turns the row's button into the battery window's opener.
  battery.AcquireKind = 1;
  Load({battery});
  Press(Cell(0, 1)->findChild<QPushButton*>());
  ASSERT_TRUE(batt->isVisible());
  EXPECT_EQ(SelectedParam, 0);
  EXPECT_EQ(EditLocked, 1);
  CurrentOperation.store(0);
  // At 255 the up button keeps 255, yet a write is still started.
  test::Click(batt.get(), "CSpinButton1Up");
  EXPECT_EQ(ValueOf(0), 255u);
  EXPECT_EQ(CurrentOperation.load(), Op::WriteParameter);  // asked anyway
  EXPECT_EQ(EditedParam, 0);
  batt->close();
  // Set to 0, the same record exercises the lower end.
  SetValue(0, 0);
  Press(Cell(0, 1)->findChild<QPushButton*>());
  ASSERT_TRUE(batt->isVisible());
  // At 0 the down button keeps 0.
  test::Click(batt.get(), "CSpinButton1Down");
  EXPECT_EQ(ValueOf(0), 0u);
  // The view hook passes the measured text to the battery window's panel.
  ParameterViewHooks().BatteryAcqValue("48.0 V");
  EXPECT_EQ(test::Text(batt.get(), "Panel1"), "48.0 V");
  batt->close();
  EXPECT_EQ(EditLocked, 0);
}

// A step pressed while another operation runs is not taken: it would
// replace that operation and be dropped with it, the new value shown but
// never sent.
TEST_F(ParamWindow, ABatteryStepWhileTheEngineWorksIsNotTaken) {
  // A battery step while another operation runs is ignored entirely: the value stays and the
  // operation is not replaced.
  auto battery = Param(4, 2, "BATTERY", 40);
  battery.AcquireKind = 1;
  Load({battery});
  Press(Cell(0, 1)->findChild<QPushButton*>());
  ASSERT_TRUE(batt->isVisible());
  // With the serial-number read running, the up button must change nothing.
  CurrentOperation.store(Op::ReadSerialNumber);
  test::Click(batt.get(), "CSpinButton1Up");
  EXPECT_EQ(CurrentOperation.load(), Op::ReadSerialNumber);
  EXPECT_EQ(ValueOf(0), 40u);
  // With the engine free, the same button steps 40 to 41 and starts a write.
  CurrentOperation.store(0);
  test::Click(batt.get(), "CSpinButton1Up");
  EXPECT_EQ(CurrentOperation.load(), Op::WriteParameter);
  EXPECT_EQ(ValueOf(0), 41u);
  CurrentOperation.store(0);
  batt->close();
}

}  // namespace

namespace {

// The field keeps at most five digits and a sign only at the start, and refuses letters. Undo
// shows the opening value. An empty Ok writes nothing, while a lone "-" shows an error.
TEST_F(ParamWindow, NumericDialogKeysEmptyEditAndUndo) {
  Load({Param(4, 2, "NUMBER", 42)});
  num->SetEditedRecord(0);
  num->show();
  EXPECT_EQ(num->txtNewValue->text(), "42");
  EXPECT_EQ(UndoValue, 42);
  EXPECT_EQ(test::Text(num.get(), "lblScaleValue"), "1");
  num->txtNewValue->clear();
  num->txtNewValue->setFocus();
  // Seven typed digits leave the first five, "12345".
  QTest::keyClicks(num->txtNewValue, "1234567");
  EXPECT_EQ(num->txtNewValue->text(), "12345");
  num->txtNewValue->clear();
  // The sign counts apart from the five digits. The letter and the second "-" are refused, leaving
  // "-12345".
  QTest::keyClicks(num->txtNewValue, "-12345x-");
  EXPECT_EQ(num->txtNewValue->text(), "-12345");
  QTest::keyClick(num->txtNewValue, Qt::Key_Backspace);
  EXPECT_EQ(num->txtNewValue->text(), "-1234");
  num->txtNewValue->clear();
  // A "-" after a digit is refused, so "7-" leaves "7".
  QTest::keyClicks(num->txtNewValue, "7-");
  EXPECT_EQ(num->txtNewValue->text(), "7");
  // Undo shows the value the dialog opened with, even after the value changed.
  SetValue(0, 50);
  // Undo gives back 42, the value kept when the dialog opened, not the 50 now in the list.
  test::Click(num.get(), "CancelChange");
  EXPECT_EQ(num->txtNewValue->text(), "42");
  // An empty edit writes nothing; a lone "-" is not a number.
  num->txtNewValue->clear();
  // An empty field writes nothing and shows no message; only the "-" case below adds one.
  test::Click(num.get(), "OkParam");
  EXPECT_EQ(CurrentOperation.load(), 0);
  // A lone sign is not a number: no write starts, and one error message is shown.
  num->txtNewValue->setText("-");
  test::Click(num.get(), "OkParam");
  EXPECT_EQ(CurrentOperation.load(), 0);
  // Exactly one message in total, the one for "-".
  ASSERT_EQ(test::Responder().Records().size(), 1u);
  EXPECT_EQ(test::Responder().Records()[0].text, "'-' is not a valid integer value");
  num->close();
}

// The dialog opens with its start value selected in the field that has the
// keyboard; a typed character replaces the selection, so the length limit and
// the sign rule look at the text that stays, not at the text replaced.
TEST_F(ParamWindow, NumericDialogTypingReplacesTheSelection) {
  // Each case sets text and a selection, types, and expects the text the selection rule leaves.
  Load({Param(4, 2, "NUMBER", 65535)});
  num->SetEditedRecord(0);
  num->show();
  EXPECT_EQ(num->focusWidget(), num->txtNewValue);
  // The start value opens fully selected, so the first key replaces it.
  EXPECT_EQ(num->txtNewValue->selectedText(), "65535");
  struct Case {
    const char* text;
    int selectionStart, selectionLength;
    const char* typed;
    const char* expected;
  };
  // "12345" with "23" selected: "9" gives "1945" and "98" gives "19845". A "-" there is refused
  // because a digit comes before it. With nothing selected five digits are full, so "6" is
  // refused.
  const Case cases[] = {
      {"65535", 0, 5, "4", "4"},           // a full start value gives way
      {"65535", 0, 5, "-12345", "-12345"}, {"12345", 1, 2, "9", "1945"}, {"12345", 1, 2, "98", "19845"},
      {"12345", 1, 2, "-", "12345"},       // digits stay: no sign
      {"12345", 0, 0, "6", "12345"},       // nothing selected: still full
  };
  for (const Case& c : cases) {
    // setText clears any selection, so each case sets its own selection after the text.
    num->txtNewValue->setText(c.text);
    // setSelection(start, length): (1, 2) selects "23" in "12345".
    num->txtNewValue->setSelection(c.selectionStart, c.selectionLength);
    QTest::keyClicks(num->txtNewValue, c.typed);
    EXPECT_EQ(test::Text(num.get(), "txtNewValue"), c.expected) << c.text << " + " << c.typed;
  }
  num->close();
}

// The field takes the standard editing keys and judges only characters that
// would go in; a paste (by key or from the context menu) is judged as the
// same characters typed one by one: those the rule refuses stay out.
TEST_F(ParamWindow, NumericDialogEditingKeysAndPastes) {
  // Standard editing keys work unchanged. Pasted text is judged character by character, just as
  // typed text is.
  Load({Param(4, 2, "NUMBER", 42)});
  num->SetEditedRecord(0);
  num->show();
  // The clipboard is shared with the rest of the system, so its text is kept to be put back at the
  // end.
  const QString clipboardBefore = QGuiApplication::clipboard()->text();
  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    const char* pasted = nullptr;  // the clipboard's text for a paste key
  };
  struct Case {
    const char* start;  // the caret after it, nothing selected
    std::vector<Key> keys;
    const char* expected;
  };
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
  // Examples: "123" with the caret moved two left and a Backspace becomes "23" with the caret at
  // 0. Right then 4 gives "243". Pasting "-5" after "3" gives "35", because the sign is refused
  // after a digit.
  const Case cases[] = {
      {"11", {{Qt::Key_A, ctrl}, {Qt::Key_8}}, "8"},
      {"12345", {{Qt::Key_Home}, {Qt::Key_Delete}, {Qt::Key_9}}, "92345"},
      {"12345", {{Qt::Key_Left, shift}, {Qt::Key_Left, shift}, {Qt::Key_7}}, "1237"},
      {"12345", {{Qt::Key_Home}, {Qt::Key_End, shift}, {Qt::Key_Backspace}}, ""},
      {"123", {{Qt::Key_Left}, {Qt::Key_Left}, {Qt::Key_Backspace}, {Qt::Key_Right}, {Qt::Key_4}}, "243"},
      {"", {{Qt::Key_V, ctrl, "1a2"}}, "12"},
      {"", {{Qt::Key_V, ctrl, "1234567"}}, "12345"},
      {"", {{Qt::Key_V, ctrl, "-1234567"}}, "-12345"},
      {"3", {{Qt::Key_V, ctrl, "-5"}}, "35"},
      {"99", {{Qt::Key_A, ctrl}, {Qt::Key_Insert, shift, "77x"}}, "77"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    // setText leaves the caret after the start text with nothing selected, the state each case's
    // keys begin from.
    num->txtNewValue->setText(c.start);
    num->txtNewValue->setFocus();
    for (const Key& k : c.keys) {
      // A key that pastes first puts its text on the clipboard.
      if (k.pasted) QGuiApplication::clipboard()->setText(k.pasted);
      QTest::keyClick(num->txtNewValue, k.key, k.modifiers);
    }
    EXPECT_EQ(num->txtNewValue->text(), c.expected);
  }
  // The context menu's Paste is judged too.
  num->txtNewValue->setText("5");
  // Pasted onto "5", the "-" and the "x" are refused, leaving "54321".
  QGuiApplication::clipboard()->setText("4-x3210");
  // The signal is emitted directly, so the field's own context menu opens as if right-clicked.
  Q_EMIT num->txtNewValue->customContextMenuRequested(QPoint(2, 2));
  QMenu* menu = nullptr;
  ASSERT_TRUE(test::WaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }));
  QAction* paste = nullptr;
  // The entry is found by the text before its tab, which is Qt's own translated "&Paste". Any
  // shortcut text after the tab does not matter.
  for (QAction* action : menu->actions())
    if (action->text().section(QLatin1Char('\t'), 0, 0) == QLineEdit::tr("&Paste")) paste = action;
  ASSERT_NE(paste, nullptr);
  paste->trigger();
  menu->close();
  // "5" followed by the accepted "4", "3", "2", "1", "0" would be six digits, so the five-digit
  // limit stops at "54321".
  EXPECT_EQ(num->txtNewValue->text(), "54321");
  // The clipboard gets back the text it had before.
  QGuiApplication::clipboard()->setText(clipboardBefore);
  num->close();
}

// Under the remote protocol, the numeric dialog writes the typed number into the raw bytes, low
// byte first. A kind it does not write puts the first raw byte back in the field.
TEST_F(ParamWindow, RemoteNumericDialogWritesRawBytes) {
  Load({Param(4, 2, "NUMBER", 0), Param(4, 3, "VOLT", 0)});
  // SdoSession 0 selects the remote protocol's write path.
  SdoSession.store(0);
  struct Case {
    const char* text;
    std::uint8_t r0, r1;
  } cases[] = {{"300", 44, 1}, {"65535", 255, 255}, {"200", 200, 255}};
  // "300" is 1 × 256 + 44, so the bytes are 44 and 1. "65535" gives 255 and 255. For "200" the
  // expected second byte, 255, is the one the 65535 case left.
  num->SetEditedRecord(0);
  for (const Case& c : cases) {
    // Clearing the operation stands for the engine having answered the earlier write, so each Ok
    // can start its own.
    CurrentOperation.store(Op::None);  // the engine has answered the write before
    num->txtNewValue->setText(c.text);
    num->OkParamClick();
    auto lock = RecordsLock();
    EXPECT_EQ(ParameterList[0].Raw[0], c.r0) << c.text;
    EXPECT_EQ(ParameterList[0].Raw[1], c.r1) << c.text;
  }
  // A kind it does not write: the edit shows the first raw byte again.
  CurrentOperation.store(0);
  {
    auto lock = RecordsLock();
    // Kind 3 is not written by this dialog, so the field must come back to this 77.
    ParameterList[1].Raw[0] = 77;
  }
  num->SetEditedRecord(1);
  num->txtNewValue->setText("5");
  num->OkParamClick();
  // The typed 5 gives way to the first raw byte, and no write starts.
  EXPECT_EQ(num->txtNewValue->text(), "77");
  EXPECT_EQ(CurrentOperation.load(), 0);
}

// The table window has 10 columns and enough rows for the elements, plus one when the count is a
// multiple of ten above ten. Cells past the last element are white and open nothing.
TEST_F(ParamWindow, TableWindowShapeAndWhiteCells) {
  struct Case {
    std::uint32_t length;
    int columns, rows;
  } cases[] = {{10, 10, 1}, {11, 10, 2}, {20, 10, 3}};
  for (const Case& c : cases) {
    auto curve = Param(4, 7, "CURVE", 0);
    curve.TableLength = c.length;
    for (std::uint32_t e = 0; e < c.length; ++e) {
      curve.TableValues.push_back(static_cast<std::int32_t>(e));
      curve.TableRaw.push_back(static_cast<std::int32_t>(e));
    }
    Load({curve});
    table->SetTableRecord(0, true);
    table->show();
    EXPECT_EQ(table->Grid->columnCount(), c.columns) << c.length;
    EXPECT_EQ(table->Grid->rowCount(), c.rows) << c.length;
    const int lastRow = c.rows - 1;
    // Column 1 of the last row is element lastRow × 10 + 1. For 11 elements that is 11, past the
    // end, so the cell is white. For 10 elements it is 1, a real element.
    const bool lastRowWhite = static_cast<std::uint32_t>(lastRow * 10 + 1) >= c.length;
    EXPECT_EQ(table->Grid->item(lastRow, 1)->flags() == Qt::NoItemFlags, lastRowWhite) << c.length;
    // Element 3 holds 3, so the fourth cell of the first row starts with "3".
    EXPECT_TRUE(table->Grid->item(0, 3)->text().startsWith("3")) << c.length;
    // A white cell opens nothing.
    table->GridSelectCell(1, lastRow);
    // Clicking a white cell opens no dialog; a cell with an element does.
    EXPECT_EQ(num->isVisible(), !lastRowWhite) << c.length;
    num->close();
    table->close();
  }
}

// The value dialogs as the demo controller's numbers open them.
TEST_F(ParamWindow, ValueDialogsAreLaidOut) {
  // Real texts and realistic values give the dialogs their widest captions for the layout checks.
  for (int row = 0; row < kLanguageTextCount; ++row) LanguageTexts[static_cast<std::size_t>(row)] = std::string(BuiltInLanguageText(row));
  auto speed = Param(4, 8, "MAX SPEED FORW", 4500);
  speed.Class = 0x53;
  speed.Unit = 9;
  speed.Max = 6000;
  speed.ValueText = "4500 rpm";
  auto curve = Param(4, 7, "SPEED TABLE", 0);
  curve.Class = 0x53;
  curve.Unit = 9;
  curve.TableLength = 4;
  curve.TableValues = {1000, 2000, 3000, 4000};
  curve.TableRaw = {1000, 2000, 3000, 4000};
  // Record 0 opens the numeric dialog and record 1 the table window, each checked against its
  // stored layout.
  Load({speed, curve});
  num->SetEditedRecord(0);
  num->show();
  test::CheckLayout(num.get(), "NumericValueDialog");
  num->close();
  table->SetTableRecord(1, true);
  table->show();
  test::CheckLayout(table.get(), "TableValueWindow");
  table->close();
}

// The EEPROM notice takes its title from language text 52 and its label from text 53 when shown.
TEST_F(ParamWindow, EepNoticeTakesItsLanguageTexts) {
  TEepForm notice;
  // The notice reads the texts when shown, so setting them just before show is enough.
  LanguageTexts[52] = "X - Save to Eeprom -";
  LanguageTexts[53] = "Saving...";
  notice.show();
  EXPECT_EQ(notice.windowTitle(), "X - Save to Eeprom -");
  EXPECT_EQ(test::Text(&notice, "Label1"), "Saving...");
}

// A key the edit does not take closes the dialog. Return closes it with the value held to Max.
TEST_F(ParamWindow, InsertValueClosesOnAKeyItDoesNotTake) {
  TInsertValue dialog;
  dialog.Edit->Max = 500;
  dialog.show();
  QTest::keyClicks(dialog.Edit, "12");
  EXPECT_TRUE(dialog.isVisible());
  // The minus closes the dialog and the edit is left reading "-12".
  QTest::keyClick(dialog.Edit, Qt::Key_Minus);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.Edit->text(), "-12");
  dialog.show();
  // 9999 is above Max 500, so the value after Return is 500.
  dialog.Edit->setText("9999");
  QTest::keyClick(dialog.Edit, Qt::Key_Return);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.Edit->Value(), 500);
}

// Opened again after its OK button closed it, the input has the keyboard in
// its edit, and the value shown gives way to the typed one.
TEST_F(ParamWindow, InsertValueTakesTheTypedValueOverTheShownOne) {
  // At both openings, including the one after OK closed the dialog, typing replaces the shown 300.
  TInsertValue dialog;
  dialog.Edit->Max = 500;
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    // Each opening starts from 300 shown, so a typed "12" that did not replace it would give a
    // different text.
    dialog.Edit->SetValue(300);
    dialog.show();
    ASSERT_TRUE(test::WaitFor([&] { return QApplication::activeWindow() == &dialog; }));
    // Keys go to whatever has the keyboard, so the result shows whether the edit got it at this
    // opening.
    test::TypeInto(&dialog, "12");
    EXPECT_EQ(test::Text(&dialog, "Edit"), "12");
    test::ClickOn(dialog.Bok);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.Edit->Value(), 12);
  }
}

// With the start value selected, a typed key is judged on what it leaves: a
// decimal point replaces the value instead of counting as a second point,
// which would close the dialog with the old value.
TEST_F(ParamWindow, InsertValueJudgesATypedKeyOnWhatItReplaces) {
  // With 2.5 selected, typing ".5" replaces the value. Judged against the old text, the point
  // would be a second point and close the dialog.
  TInsertValue dialog;
  dialog.Edit->Decimals = 1;
  dialog.Edit->SetValue(2.5);
  dialog.show();
  ASSERT_TRUE(test::WaitFor([&] { return QApplication::activeWindow() == &dialog; }));
  // The dialog stays open and the field shows ".5", so the point was judged against the empty text
  // left after replacing.
  test::TypeInto(&dialog, ".5");
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(test::Text(&dialog, "Edit"), ".5");
  test::PressKeyIn(&dialog, Qt::Key_Return);
  EXPECT_FALSE(dialog.isVisible());
  // One decimal: ".5" reads as 0.5.
  EXPECT_EQ(dialog.Edit->Value(), 0.5);
}

}  // namespace

namespace {

// Under the remote protocol, +/- step the first raw byte. A level stays in 0 to 15, kind 5 wraps,
// a held minus stops at 0, and nothing steps while a combo waits for its texts.
TEST_F(ParamWindow, RemoteStepsOnTheFirstRawByte) {
  Load({Param(4, 1, "LEVEL", 15), Param(4, 5, "WRAP", 255), Param(4, 2, "NUMBER", 3)});
  SdoSession.store(0);
  // Menu 0's last row index is 2 under the remote protocol.
  MenuParameterCount[0] = 2;  // the remote protocol's last row index
  // LEVEL already holds 15, its top, so plus keeps 15.
  Press(PlusMinus(0, 1, true));
  {
    auto lock = RecordsLock();
    EXPECT_EQ(ParameterList[0].Raw[0], 15);  // a level never leaves 0-15
  }
  // WRAP at 255 wraps to 0. The bookkeeping below records that step: byte 0, a changed value,
  // record 1.
  Press(PlusMinus(0, 2, true));
  {
    auto lock = RecordsLock();
    EXPECT_EQ(ParameterList[1].Raw[0], 0);  // kind 5 wraps
  }
  // The edited byte is the first raw byte, and EditedParam and SelectedParam both name WRAP.
  EXPECT_EQ(EditedValueByte, 0);
  EXPECT_EQ(ValueChanged, 1);
  EXPECT_EQ(EditedParam, 1);
  EXPECT_EQ(SelectedParam, 1);
  EXPECT_EQ(CurrentOperation.load(), Op::WriteParameter);
  // The repeat of a held minus never wraps.
  QToolButton* minus = PlusMinus(0, 3, false);
  // The press steps NUMBER from 3 to 2, and five ticks bring it to 0 and hold it there.
  QTest::mousePress(minus, Qt::LeftButton);
  // Ticks are played by hand, as in the hold case above, so no real timer is awaited.
  for (int i = 0; i < 5; ++i) form->TimerPremutoTimer();
  QTest::mouseRelease(minus, Qt::LeftButton);
  {
    auto lock = RecordsLock();
    EXPECT_EQ(ParameterList[2].Raw[0], 0);
  }
  EXPECT_EQ(EditedParam, 2);
  // While a combo box waits for its texts nothing else steps.
  GridReady = 0;
  // With GridReady 0, a plus on NUMBER leaves its 0 unchanged.
  Press(PlusMinus(0, 3, true));
  {
    auto lock = RecordsLock();
    EXPECT_EQ(ParameterList[2].Raw[0], 0);
  }
}

}  // namespace

namespace {

// Only a name cell below the heading records a name click. Clearing resets the lock, readiness,
// combo fetch, selection, controls and row map.
TEST_F(ParamWindow, NameClicksAndClearingTheGrids) {
  Load({Param(4, 2, "A"), Param(4, 2, "B")});
  ParamGrid* grid = form->Grids[0];
  // Column 0, row 2 is a name cell, so NameClickRow becomes 2.
  form->SetGridSelectCell(grid, 0, 2);
  EXPECT_EQ(NameClickRow, 2);
  // Column 1 is not a name cell, and the heading row is not a parameter, so both leave 2.
  form->SetGridSelectCell(grid, 1, 1);  // not a name cell
  EXPECT_EQ(NameClickRow, 2);
  form->SetGridSelectCell(grid, 0, 0);  // the heading row
  EXPECT_EQ(NameClickRow, 2);
  // Editing state is set up by hand so the clearing can be seen to reset each part.
  EditLocked = 1;
  GridReady = 0;
  ComboFetchRow = 4;
  form->UpdateGridSelection(false, grid, 1);
  // After clearing: editing unlocked, grid ready, no combo fetch, no selection, no row widget and
  // no record behind row 1.
  CancellaParametri();
  EXPECT_EQ(EditLocked, 0);
  EXPECT_EQ(GridReady, 1);
  EXPECT_EQ(ComboFetchRow, 0);
  EXPECT_EQ(form->SelectedRow(), -1);
  EXPECT_EQ(grid->cellWidget(1, 2), nullptr);
  EXPECT_EQ(form->RecordAt(0, 1), -1);
}

// A remote combo with no texts shows "waiting..." disabled and starts a write to fetch them. Any
// other choice is ignored until the texts arrive.
TEST_F(ParamWindow, RemoteComboWithoutTextsWaitsForThem) {
  // Kind 9 with no EnumTexts gives a combo that has nothing to list yet.
  auto mode = Param(4, 9, "MODE", 3);
  Load({mode});
  SdoSession.store(0);
  MenuParameterCount[0] = 0;
  // Index -1 means no choice has been made; this is the call that starts the fetch for row 1.
  form->BoxChange(paramgrid::ControlTag(paramgrid::Control::Combo, 0, 1), -1, "");
  auto* box = Cell(0, 1)->findChild<QComboBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->currentText(), "waiting...");
  EXPECT_FALSE(box->isEnabled());
  // The fetch marks row 1 as the one waiting and clears GridReady, the same flag that blocks the
  // +/- steps.
  EXPECT_EQ(ComboFetchRow, 1);
  EXPECT_EQ(GridReady, 0);
  EXPECT_EQ(EditedParam, 0);
  EXPECT_EQ(EditedValueByte, 3);
  EXPECT_EQ(CurrentOperation.load(), Op::WriteParameter);
  // Until the texts are there nothing else is edited.
  form->BoxChange(paramgrid::ControlTag(paramgrid::Control::Combo, 0, 1), 0, "X");
  // The edited byte stays at the 3 taken from the first raw byte, because this choice was ignored.
  EXPECT_EQ(EditedValueByte, 3);
}

}  // namespace

namespace {

// Choosing another node drops the old node's alarm log and disables commands and grids. It also
// hides the checksum panel, disconnects and empties the list.
TEST_F(ParamWindow, AnotherNodeDisablesButtonsAndGridsAndHidesTheChecksum) {
  Load({Param(4, 2, "A")});
  form->OkPulsanti(true);
  form->PanelChk->show();
  // The node and sub-node globals are put back when these go out of scope at the end of the case.
  test::Saved<std::uint8_t> node{SelectedNode};
  test::Saved<std::uint8_t> subNode{SelectedSubNode};
  SelectedNode = 5;
  SelectedSubNode = 0;
  // A read logbook is set up so its reset by the node change can be seen.
  AlarmLogValid = 1;  // the old node's logbook had been read
  AlarmLogCount = 12;
  TSetNodeForm dialog;
  dialog.Edit1Node->setText("6");
  // The node dialog's confirm with "6" changes the selected node from 5 to 6.
  dialog.BitBtn1Click();
  EXPECT_EQ(AlarmLogValid, 0);
  EXPECT_EQ(AlarmLogCount, 0);
  EXPECT_FALSE(form->ChPc->isEnabled());
  EXPECT_FALSE(form->PcCh->isEnabled());
  EXPECT_FALSE(form->Grids[0]->isEnabled());
  EXPECT_TRUE(form->PanelChk->isHidden());
  EXPECT_EQ(ControllerConnected.load(), 0);
  // The parameter list is emptied, so nothing of node 5 stays for node 6.
  EXPECT_TRUE(ParameterList.empty());
}

}  // namespace

namespace {

// Freeze as the main window sees it (the window's own seams, not a test's).
TEST(ParamWindowFreeze, StopsTheMainWindowsConnection) {
  // The working directory global is kept so it can be put back once the main window is gone.
  test::Saved<NextMsg> workingDirectory{WorkingDirectory};
  ResetEngineStateForTesting();
  {
    auto main = std::make_unique<TMainForm>();
    MainForm = main.get();
    InstallParameterWindowLinks();
    // The seam set starts empty, so the freeze does not run a counting lambda left by another
    // fixture.
    ParamFormSeams() = ParamFormSeamSet{};
    {
      TParamForm form;
      SdoSession.store(1);
      main->OutTimer->SetEnabled(true);
      main->Start1->setEnabled(false);
      main->StartButton->setEnabled(false);
      main->cmdPdoMapping->setEnabled(true);
      // One freeze from the parameter window must stop the main window's timers, flip its start
      // and mapping commands and show it as not connected.
      form.FreezeButtonClick();
      EXPECT_TRUE(form.Frozen());
      EXPECT_FALSE(main->OutTimer->Enabled());
      EXPECT_FALSE(main->TxTimer->Enabled());
      EXPECT_TRUE(main->Start1->isEnabled());
      EXPECT_TRUE(main->StartButton->isEnabled());
      EXPECT_FALSE(main->cmdPdoMapping->isEnabled());
      EXPECT_EQ(ui::FromQString(main->ConLabel->text()), ShownLanguageText(TxtNotConnected));
      // The connection LED turns to RGB (0x80, 0x00, 0x80) on a freeze.
      EXPECT_EQ(main->Ledconnect->color(), QColor(0x80, 0x00, 0x80));
      EXPECT_EQ(MainTimerThread->Running.load(), 0);
    }
    UninstallParameterWindowLinks();
    MainForm = nullptr;
  }
  // The main timer thread is stopped after the main window is gone, and the engine state is reset
  // for the next test.
  StopMainTimerThread();
  ResetEngineStateForTesting();
}

}  // namespace
