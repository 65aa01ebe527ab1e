// The parameter window and its value dialogs against the connection engine
// and the simulated controller: what the grids show after a read, Receive
// with Cancel and during a read, Close abandoning a read, a refused write
// restoring the edited row, Freeze twice, and values typed into the numeric
// dialog as the technician types them.

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/language_texts.h"
#include "parameters/param_form.h"
#include "parameters/param_form_hooks.h"
#include "parameters/value_dialogs.h"
#include "foundation/value_format.h"
#include "platform/ui/cp1252.h"
#include "tests/core/engine/parameter_engine_fixture.h"
#include "tests/parameters/drive_windows.h"
#include "tests/support/window_test.h"

namespace {

class WindowOnEngine : public partest::ParameterEngine {
 protected:
  test::Saved<std::array<std::string, kLanguageTextCount>> savedTexts_{LanguageTexts};
  test::Saved<std::array<MenuAccessPair, 15>> savedAccess_{MenuAccess};

  void SetUp() override {
    ParameterEngine::SetUp();
    LanguageTexts.fill("");
    for (auto& m : MenuAccess) m = {true, true};
    form = std::make_unique<TParamForm>();
    ParamForm = form.get();
    ParamFormSeams().FreezeConnection = [] { partest::g_running = false; };
    ParamFormSeams().Start1Click = [this] {
      ++starts;
      engine::StartConnection(nullptr);
    };
    num = std::make_unique<TFormChangeNumValue>();
    FormChangeNumValue = num.get();
    table = std::make_unique<TPTabForm>();
    PTabForm = table.get();
    test::Responder().Clear();
  }

  void TearDown() override {
    PTabForm = nullptr;
    FormChangeNumValue = nullptr;
    table.reset();
    num.reset();
    ParamForm = nullptr;
    form.reset();
    test::Responder().Clear();
    ParameterEngine::TearDown();
  }

  static sim::ControllerConfig Params() {
    sim::ControllerConfig c = Controller(104, 0x0018);
    c.parameters->menus = {"DRIVE", "BRAKE"};
    Add(c, "0x4001 menu=4 kind=2 code=200 name=\"MAX SPEED\" max=100 value=10 class=0x53 scale=255");
    Add(c, "0x4002 menu=4 kind=2 code=201 name=\"ACCEL\" max=50 value=20 class=0x53 scale=255");
    Add(c, "0x4003 menu=8 kind=7 code=202 name=\"CURVE\" table=11,22,33 table_max=40");
    Add(c, "0x4004 menu=8 kind=5 code=203 name=\"WRAP\" min=1 max=9 value=3");
    return c;
  }

  template <typename Pred>
  bool Drive(Pred done) {
    return partest::DriveWindows(done);
  }

  // Opens the numeric dialog as the technician does, by a double click on the
  // first menu's first parameter, and waits until it holds the keyboard.
  void OpenNumericDialog() {
    ASSERT_TRUE(test::WaitFor([&] { return form->isVisible(); }));
    ParamGrid* grid = form->Grids[0];
    QTableWidgetItem* name = grid->item(1, 0);
    ASSERT_NE(name, nullptr);
    test::DoubleClickAt(grid->viewport(), grid->visualItemRect(name).center());
    ASSERT_TRUE(num->isVisible());
    ASSERT_TRUE(test::WaitFor([&] { return QApplication::activeWindow() == num.get(); }));
  }

  std::string Cell(int menu, int row, int column) {
    QTableWidgetItem* item = form->Grids[static_cast<std::size_t>(menu)]->item(row, column);
    return item ? ui::FromQString(item->text()) : std::string();
  }

  // An element as the table window formats it.
  std::string ElementText(std::size_t record, std::size_t e) {
    ParameterRecord r = Record(record);
    r.Value = static_cast<std::uint32_t>(r.TableValues.at(e));
    r.Raw[0] = static_cast<std::uint8_t>(r.TableRaw.at(e) & 0xFF);
    r.Raw[1] = static_cast<std::uint8_t>((r.TableRaw.at(e) >> 8) & 0xFF);
    FormatParamValue(r, false);
    return r.ValueText;
  }

  bool Received() {
    return Drive([&] { return OperationDone() && ParametersLoaded.load() && Cell(0, 1, 0) == "MAX SPEED"; });
  }

  std::unique_ptr<TParamForm> form;
  std::unique_ptr<TFormChangeNumValue> num;
  std::unique_ptr<TPTabForm> table;
  int starts = 0;
};

TEST_F(WindowOnEngine, ReceiveShowsWhatTheControllerHoldsAndCancelKeepsIt) {
  Connect(Params());
  test::Click(form.get(), "ChPc");
  ASSERT_TRUE(Received());
  EXPECT_TRUE(test::Responder().Records().empty());
  EXPECT_EQ(form->ParamControl->tabText(0), "DRIVE");
  EXPECT_EQ(form->ParamControl->tabText(1), "BRAKE");
  for (std::size_t i = 0; i < 4; ++i) {
    const ParameterRecord r = Record(i);
    EXPECT_EQ(Cell(r.TabIndex, r.Position, 0), r.Name) << i;
    if (r.Kind != 7) {
      EXPECT_EQ(Cell(r.TabIndex, r.Position, 1), r.ValueText) << i;
    }
  }
  EXPECT_EQ(Record(0).Value, 10u);
  EXPECT_EQ(form->Grids[0]->rowCount(), 3);
  EXPECT_EQ(form->Grids[1]->rowCount(), 3);
  EXPECT_TRUE(form->ChPc->isEnabled());
  EXPECT_TRUE(form->PcCh->isEnabled());

  // Receive again, Cancel in the box: nothing is asked of the controller.
  ForgetRequests();
  test::Responder().QueueButton(ui::Cancel);
  test::Click(form.get(), "ChPc");
  for (int i = 0; i < 30; ++i) engine::Tick();
  EXPECT_TRUE(On(0x3220).empty());
  EXPECT_EQ(Cell(0, 1, 0), "MAX SPEED");
  EXPECT_EQ(ParametersLoaded.load(), 1);
  // OK reads it again.
  test::Responder().QueueButton(ui::Ok);
  test::Click(form.get(), "ChPc");
  EXPECT_EQ(form->Grids[0]->rowCount(), 2);
  ASSERT_TRUE(Received());
  EXPECT_FALSE(On(0x3220).empty());
}

TEST_F(WindowOnEngine, ReceiveDuringAReadDoesNothingAndCloseAbandonsIt) {
  sim::ControllerConfig c = Params();
  c.faults.late.push_back({sim::ObjectSelector{0x3222, -1}, 20});
  Connect(c);
  form->show();
  test::Click(form.get(), "ChPc");
  ASSERT_TRUE(Drive([] { return ConnectionState.load() == 8; }));
  test::Click(form.get(), "ChPc");
  EXPECT_EQ(PendingRequests.load(), 0u);
  EXPECT_TRUE(test::Responder().Records().empty());
  test::Click(form.get(), "Canc");
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(ConnectionState.load(), kStateIdle);
  ForgetRequests();
  ASSERT_TRUE(Drive([&] { return OperationDone(); }));  // the end of editing Close asked for
  for (int i = 0; i < 50; ++i) engine::Tick();
  EXPECT_TRUE(On(0x3220).empty());
  EXPECT_EQ(ParametersLoaded.load(), 0);
  EXPECT_TRUE(form->ChPc->isEnabled());
}

TEST_F(WindowOnEngine, RefusedWriteRestoresTheRowOfTheNumericDialog) {
  Connect(Params());
  test::Click(form.get(), "ChPc");
  ASSERT_TRUE(Received());
  // A step on MAX SPEED is written.
  QToolButton* plus = nullptr;
  for (auto* b : form->Grids[0]->cellWidget(1, 2)->findChildren<QToolButton*>())
    if (paramgrid::DecodeTag(b->property("tag").toInt()).plus) plus = b;
  ASSERT_NE(plus, nullptr);
  QTest::mousePress(plus, Qt::LeftButton);
  QTest::mouseRelease(plus, Qt::LeftButton);
  ASSERT_TRUE(Drive([&] { return OperationDone(); }));
  EXPECT_EQ(Record(0).Value, 11u);
  // ACCEL typed above its limit in the numeric dialog: refused, restored, read again.
  const std::string accelBefore = Cell(0, 2, 1);
  NameClickRow = 2;
  form->show();
  form->PChGridDblClick(form->Grids[0], form->Grids[0]->viewport()->mapTo(form.get(), QPoint(5, 5)));
  ASSERT_TRUE(num->isVisible());
  num->txtNewValue->setText("60");
  test::Click(num.get(), "OkParam");
  ASSERT_TRUE(Drive([&] { return OperationDone() && !messages.empty(); }));
  EXPECT_EQ(Record(1).Value, 20u);
  EXPECT_EQ(Record(0).Value, 11u);
  EXPECT_EQ(Cell(0, 2, 1), accelBefore);
  EXPECT_EQ(form->SelectedRow(), 2);
  num->close();
}

TEST_F(WindowOnEngine, EachValueRefusalRestoresThePressedRow) {
  Connect(Params());
  test::Click(form.get(), "ChPc");
  ASSERT_TRUE(Received());
  QToolButton* plus = nullptr;
  for (auto* b : form->Grids[0]->cellWidget(2, 2)->findChildren<QToolButton*>())
    if (paramgrid::DecodeTag(b->property("tag").toInt()).plus) plus = b;
  ASSERT_NE(plus, nullptr);
  const std::string shown = Cell(0, 2, 1);
  for (const char* code : {"0x06010002", "0x06070010", "0x06070012", "0x06070013", "0x06090030", "0x06090031",
                           "0x06090032"}) {
    SCOPED_TRACE(code);
    SetFaults({std::string("refuse_write=0x4002:") + code});
    messages.clear();
    QTest::mousePress(plus, Qt::LeftButton);
    QTest::mouseRelease(plus, Qt::LeftButton);
    EXPECT_EQ(Record(1).Value, 21u);  // stepped, asked for
    ASSERT_TRUE(Drive([&] { return OperationDone() && !messages.empty(); }));
    EXPECT_EQ(Record(1).Value, 20u);
    EXPECT_EQ(Cell(0, 2, 1), shown);
    EXPECT_EQ(Record(0).Value, 10u);
  }
  // Without the refusal the step is kept.
  SetFaults({});
  QTest::mousePress(plus, Qt::LeftButton);
  QTest::mouseRelease(plus, Qt::LeftButton);
  ASSERT_TRUE(Drive([&] { return OperationDone(); }));
  EXPECT_EQ(Record(1).Value, 21u);
  EXPECT_NE(Cell(0, 2, 1), shown);
  EXPECT_EQ(Cell(0, 2, 1), Record(1).ValueText);
}

TEST_F(WindowOnEngine, RefusedTableElementIsRestoredInTheTableWindow) {
  Connect(Params());
  test::Click(form.get(), "ChPc");
  ASSERT_TRUE(Received());
  QPushButton* tableButton = form->Grids[1]->cellWidget(1, 2)->findChild<QPushButton*>();
  ASSERT_NE(tableButton, nullptr);
  QTest::mousePress(tableButton, Qt::LeftButton);
  ASSERT_TRUE(table->isVisible());
  table->GridSelectCell(1, 0);
  ASSERT_TRUE(num->isVisible());
  num->txtNewValue->setText("99");  // above the elements' limit of 40
  num->OkParamClick();
  ASSERT_TRUE(Drive([&] { return OperationDone() && !messages.empty(); }));
  EXPECT_EQ(Record(2).TableValues, (std::vector<std::int32_t>{11, 22, 33}));
  EXPECT_EQ(ui::FromQString(table->Grid->item(0, 1)->text()), ElementText(2, 1));
  // The dialog shows the element the controller kept, selected for the next value.
  EXPECT_EQ(num->txtNewValue->text(), "22");
  EXPECT_EQ(num->txtNewValue->selectedText(), "22");
  // An accepted element is written and shown.
  messages.clear();
  num->txtNewValue->setText("30");
  num->OkParamClick();
  ASSERT_TRUE(Drive([&] { return OperationDone(); }));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(Record(2).TableValues[1], 30);
  EXPECT_EQ(ui::FromQString(table->Grid->item(0, 1)->text()), ElementText(2, 1));
  EXPECT_EQ(Record(2).TableRaw[1], 30);
  EXPECT_EQ(num->txtNewValue->selectedText(), "30");
  num->close();
  table->close();
}

// The numeric dialog opened again and again as the technician works: a
// double click on the name, the new value typed straight away (no click into
// the field), Ok clicked, then the dialog closed another way each time. The
// button that closed it last time must not keep the keyboard, and the start
// value must give way to the typed digits: what reaches the controller is
// what was typed, never the unchanged value nor the two run together.
// The battery window on the parameter window, ADJUST. BATTERY with its
// limits given, the third row of the first menu.
class BatteryOnEngine : public WindowOnEngine {
 protected:
  static constexpr std::size_t kBattery = 4;  // the last record

  void SetUp() override {
    WindowOnEngine::SetUp();
    battery = std::make_unique<TAcqBattform>();
    AcqBattform = battery.get();
  }

  void TearDown() override {
    AcqBattform = nullptr;
    battery.reset();
    WindowOnEngine::TearDown();
  }

  void ConnectAndReceive(const char* limits) {
    sim::ControllerConfig c = Params();
    Add(c, std::string("0x4023 menu=4 kind=8 name=\"ADJUST. BATTERY\" class=0x55 unit=0 acquire=1 ") + limits);
    Connect(c);
    form->show();
    test::Click(form.get(), "ChPc");
    ASSERT_TRUE(Received());
  }

  void Open() {
    QWidget* cell = form->Grids[0]->cellWidget(3, 2);
    ASSERT_NE(cell, nullptr);
    auto* button = cell->findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    test::ClickOn(button);
    ASSERT_TRUE(battery->isVisible());
  }

  void Up() { test::ClickOn(battery->CSpinButton1Up); }
  void Down() { test::ClickOn(battery->CSpinButton1Down); }

  // The values written, each once however often the engine wrote it again.
  std::vector<std::uint32_t> Written() {
    std::vector<std::uint32_t> values;
    for (const std::uint32_t v : Downloaded(0x4023))
      if (values.empty() || values.back() != v) values.push_back(v);
    return values;
  }

  // Between two writes, the last one's read-back showing `value`.
  bool SettlesAt(std::uint32_t value) {
    return Drive([&] {
      const std::vector<std::uint32_t> w = Written();
      return Idle() && !w.empty() && w.back() == value && Record(kBattery).Value == value;
    });
  }

  // The answer the node holds back is let go once it has come there.
  bool LetGo() {
    return Drive([&] { return simulator.ReleaseHeldReplies(node) > 0; });
  }

  std::unique_ptr<TAcqBattform> battery;
};

// The battery window on the engine, which writes its value again and again
// while the window is open: every press is written, in order, also presses
// while a write runs and one between a write and its read-back (whose
// answer brings the older value), and the panel shows the last value. A
// press while another task runs (a store) is not taken and the value shown
// stays; after it, the window steps again, opened a second time.
TEST_F(BatteryOnEngine, EveryStepIsWrittenInOrder) {
  ConnectAndReceive("min=150 max=250 value=200");
  if (HasFatalFailure()) return;
  Open();
  if (HasFatalFailure()) return;
  ForgetRequests();
  Up();
  ASSERT_TRUE(SettlesAt(201));
  // Two presses while a write runs, its answer held back.
  SetFaults({"hold_reply=0x4023.1:1"});
  ASSERT_TRUE(Drive([&] { return ConnectionState.load() == 21; }));
  Up();
  Up();
  ASSERT_TRUE(LetGo());
  ASSERT_TRUE(SettlesAt(203));
  // A press between a write and its read-back, the read-back's answer held.
  SetFaults({"hold_reply=0x4023.1:2"});
  ASSERT_TRUE(Drive([&] { return ConnectionState.load() == 22; }));
  Down();
  ASSERT_TRUE(LetGo());
  ASSERT_TRUE(SettlesAt(202));
  // Two presses between writes.
  Down();
  Down();
  ASSERT_TRUE(SettlesAt(200));
  EXPECT_EQ(Written(), (std::vector<std::uint32_t>{201, 203, 202, 200}));
  EXPECT_EQ(test::Text(battery.get(), "Panel1"), Record(kBattery).ValueText);
  test::Click(battery.get(), "TCh");
  ASSERT_TRUE(Drive([&] { return OperationDone(); }));
  EXPECT_EQ(EditLocked, 0);

  // Opened again, a store running: the press is not taken.
  Open();
  if (HasFatalFailure()) return;
  const std::string shown = test::Text(battery.get(), "Panel1");
  ForgetRequests();
  SetFaults({"hold_reply=0x1010.1:1"});
  test::Click(form.get(), "PcCh");
  ASSERT_TRUE(Drive([&] { return ConnectionState.load() == 30; }));
  Up();
  EXPECT_EQ(CurrentOperation.load(), Op::StoreParameters);
  EXPECT_EQ(Record(kBattery).Value, 200u);
  ASSERT_TRUE(LetGo());
  ASSERT_TRUE(Drive([&] { return OperationDone(); }));
  EXPECT_EQ(test::Text(battery.get(), "Panel1"), shown);
  EXPECT_TRUE(Written().empty());
  Up();
  ASSERT_TRUE(SettlesAt(201));
  EXPECT_EQ(Written(), std::vector<std::uint32_t>{201});
  EXPECT_EQ(test::Text(battery.get(), "Panel1"), Record(kBattery).ValueText);
  test::Click(battery.get(), "TCh");
  ASSERT_TRUE(Drive([&] { return OperationDone(); }));
  SetFaults({});
}

// A step the controller refuses ends the writes and is not asked again; a
// press while the refused write runs still counts, written once the
// refusal's read-back is over.
TEST_F(BatteryOnEngine, ARefusedStepIsNotAskedAgainAndAPressDuringItCounts) {
  ConnectAndReceive("min=150 max=250 value=250");
  if (HasFatalFailure()) return;
  Open();
  if (HasFatalFailure()) return;
  ForgetRequests();
  Up();
  ASSERT_TRUE(Drive([&] { return OperationDone() && !messages.empty(); }));
  EXPECT_EQ(Record(kBattery).Value, 250u);
  EXPECT_EQ(Downloaded(0x4023), std::vector<std::uint32_t>{251});
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(test::Text(battery.get(), "Panel1"), Record(kBattery).ValueText);
  // Up refused again, two Downs while that write runs.
  SetFaults({"hold_reply=0x4023.1:1"});
  Up();
  ASSERT_TRUE(Drive([&] { return ConnectionState.load() == 21; }));
  Down();
  Down();
  ASSERT_TRUE(LetGo());
  ASSERT_TRUE(SettlesAt(249));
  EXPECT_EQ(Written(), (std::vector<std::uint32_t>{251, 249}));
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_EQ(test::Text(battery.get(), "Panel1"), Record(kBattery).ValueText);
  test::Click(battery.get(), "TCh");
  ASSERT_TRUE(Drive([&] { return OperationDone(); }));
  SetFaults({});
}

TEST_F(WindowOnEngine, EveryOpeningOfTheNumericDialogWritesWhatIsTyped) {
  Connect(Params());
  form->show();
  test::Click(form.get(), "ChPc");
  ASSERT_TRUE(Received());
  enum class Closing { CloseButton, UndoThenTitleBar, EscapeKey };
  struct Round {
    const char* typed;
    std::uint32_t value;
    Closing closing;
  };
  const Round rounds[] = {{"12", 12, Closing::CloseButton},
                          {"20", 20, Closing::UndoThenTitleBar},
                          {"7", 7, Closing::EscapeKey},
                          {"65", 65, Closing::CloseButton}};
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.typed);
    OpenNumericDialog();
    if (testing::Test::HasFatalFailure()) return;
    ForgetRequests();
    messages.clear();
    test::TypeInto(num.get(), round.typed);
    EXPECT_EQ(test::Text(num.get(), "txtNewValue"), round.typed);
    test::ClickOn(num->OkParam);
    ASSERT_TRUE(Drive([&] { return OperationDone(); }));
    EXPECT_EQ(Downloaded(0x4001), std::vector<std::uint32_t>{round.value});
    EXPECT_EQ(Record(0).Value, round.value);
    EXPECT_EQ(Cell(0, 1, 1), Record(0).ValueText);
    EXPECT_TRUE(messages.empty());
    switch (round.closing) {
      case Closing::CloseButton: test::ClickOn(num->ExitButton); break;
      case Closing::UndoThenTitleBar:
        test::ClickOn(num->CancelChange);
        EXPECT_EQ(test::Text(num.get(), "txtNewValue"), "12");  // the value this opening started with
        test::CloseByWindowSystem(num.get());
        break;
      case Closing::EscapeKey: test::PressKeyIn(num.get(), Qt::Key_Escape); break;
    }
    EXPECT_TRUE(test::WaitFor([&] { return !num->isVisible(); }));
  }
}

// The numeric dialog by keys alone, the keys going wherever the keyboard is
// when it opens (the field): Return writes what was typed, as Ok does, and
// leaves the dialog open; Tab and Shift+Tab move between its controls;
// Escape closes it as Close does and writes nothing, also after a typed value.
TEST_F(WindowOnEngine, TheNumericDialogsKeysAreTheDialogsOwn) {
  Connect(Params());
  form->show();
  test::Click(form.get(), "ChPc");
  ASSERT_TRUE(Received());
  const auto open = [&] {
    OpenNumericDialog();
    if (testing::Test::HasFatalFailure()) return;
    ForgetRequests();
  };

  // Typed and Return: written, and the dialog stays for the next value.
  open();
  test::TypeInto(num.get(), "12");
  test::PressKeyIn(num.get(), Qt::Key_Return);
  ASSERT_TRUE(Drive([&] { return OperationDone() && !Downloaded(0x4001).empty(); }));
  EXPECT_EQ(Downloaded(0x4001), std::vector<std::uint32_t>{12});
  EXPECT_EQ(Record(0).Value, 12u);  // as read back from the controller
  EXPECT_TRUE(num->isVisible());
  // Tab leaves the field for Ok, Shift+Tab comes back.
  test::PressKeyIn(num.get(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), num->OkParam);
  test::PressKeyIn(num.get(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), num->txtNewValue);
  test::PressKeyIn(num.get(), Qt::Key_Escape);
  EXPECT_TRUE(test::WaitFor([&] { return !num->isVisible(); }));

  // Typed and Escape: closed, nothing written, the controller keeps 12.
  open();
  test::TypeInto(num.get(), "7");
  EXPECT_EQ(test::Text(num.get(), "txtNewValue"), "7");
  test::PressKeyIn(num.get(), Qt::Key_Escape);
  EXPECT_TRUE(test::WaitFor([&] { return !num->isVisible(); }));
  EXPECT_NE(CurrentOperation.load(), Op::WriteParameter);
  ASSERT_TRUE(Drive([&] { return OperationDone(); }));
  for (int i = 0; i < 20; ++i) engine::Tick();
  EXPECT_TRUE(Downloaded(0x4001).empty());
  EXPECT_EQ(Record(0).Value, 12u);
}

TEST_F(WindowOnEngine, FreezeTwiceReconnectsAndKeepsTheValues) {
  Connect(Params());
  test::Click(form.get(), "ChPc");
  ASSERT_TRUE(Received());
  form->FreezeButton->setEnabled(true);
  form->FreezeButton->show();
  test::Click(form.get(), "FreezeButton");
  EXPECT_TRUE(form->Frozen());
  EXPECT_EQ(ConnectionState.load(), kStateStartConnection);
  EXPECT_FALSE(partest::g_running.load());
  EXPECT_EQ(Cell(0, 1, 0), "MAX SPEED");
  test::Click(form.get(), "FreezeButton");
  EXPECT_EQ(starts, 1);
  ASSERT_TRUE(Drive([&] { return Idle() && !form->Frozen(); }));
  EXPECT_EQ(form->FreezeButton->text(), "Freeze");
  EXPECT_EQ(Cell(0, 1, 0), "MAX SPEED");
}

TEST_F(WindowOnEngine, ReceiveCacheFollowsTheSessionAndTheCache) {
  ParameterCacheHooks().CacheValid = [] { return true; };
  form->FormActivate();
  EXPECT_FALSE(form->ButtonReceiveCache->isEnabled());  // no SDO session yet
  Connect(Params());
  form->FormActivate();
  EXPECT_TRUE(form->ButtonReceiveCache->isEnabled());
}

}  // namespace
