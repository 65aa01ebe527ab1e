// The remote protocol's parameter operations against the simulated controller
// on a private bus: the test thread runs the engine's ticks and the
// protocol's timers, a receive thread of the test feeds every frame to the
// reply processor. What the controller ends up holding is read back from the
// simulator.

#include <gtest/gtest.h>

#include <QComboBox>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/engine/parameter_editing.h"
#include "core/engine/parameter_view.h"
#include "core/remote/remote_parameters.h"
#include "foundation/file_params.h"
#include "foundation/name_tables.h"
#include "core/engine/param_form_commands.h"
#include "foundation/language_texts.h"
#include "core/engine/param_form_commands.h"
#include "foundation/program_globals.h"
#include "parameters/param_form.h"
#include "parameters/param_grid_model.h"
#include "platform/ui/cp1252.h"
#include "tests/core/remote/remote_bus_fixture.h"
#include "tests/support/window_test.h"

namespace {

std::uint16_t ParBusSlot(std::uint8_t menu, std::uint8_t row) { return static_cast<std::uint16_t>(menu << 8 | row); }

class RemoteParametersOnBus : public test::RemoteBusTest {
 protected:
  RemoteParametersOnBus() : test::RemoteBusTest("remotepar") {}

  void SetUp() override {
    test::RemoteBusTest::SetUp();
    ResetParameterViewForTesting();
    ResetParameterEditingForTesting();
    paramcmd::ResetForTesting();
    MenuParameterCount.fill(255);

    EngineView& v = EngineViewHooks();
    v.MessageWindow = [this](const std::string& t, const std::string&) { boxes.push_back(t); };

    ParameterViewHooks().FileMarkCellError = [this](int row) { marked.push_back(row); };
    RemoteParameterView& p = RemoteParameterViewHooks();
    p.ConfirmWarning = [this](const std::string& text, const std::string&) {
      asked.push_back(text);
      return true;
    };
    p.CloseParameterWindow = [this] { ++windowClosed; };
  }

  void TearDown() override {
    ParamForm = nullptr;
    window_.reset();
    test::RemoteBusTest::TearDown();
    ReleaseFileParams();
    FileLoaded = 0;
    ResetParameterViewForTesting();
    ResetParameterEditingForTesting();
    paramcmd::ResetForTesting();
    MenuParameterCount.fill(255);
    ParameterCount = 0;
  }

  // Menus 0, 1, 131 and 129; 2 and 3 empty.
  // Code 13 is an enumeration of `enumerationKind` (4, or 9: the controller's own).
  static sim::ControllerConfig WithParameters(std::uint8_t enumerationKind = 4) {
    sim::ControllerConfig c = RemoteOnlyController();
    c.hourMeter = sim::ControllerConfig{}.hourMeter;  // this one keeps the default hour meter
    sim::RemoteParameterSim table;
    auto param = [&table](std::uint8_t menu, std::uint8_t code, std::uint8_t kind, std::uint8_t value) -> auto& {
      sim::RemoteParameterSim::Param p;
      p.menu = menu;
      p.code = code;
      p.kind = kind;
      p.value = p.stored = value;
      p.valueClass = 0x55;
      table.params.push_back(p);
      return table.params.back();
    };
    param(0, 12, 2, 10);
    param(0, 200, 2, 20).name = "BIG NAME";
    table.params.back().marker = 0x55;
    param(0, 13, enumerationKind, 1).maximum = 3;
    table.params.back().textCodes = {60, 61, 62, 63};
    param(1, 14, 2, 5).marker = 0x66;
    param(131, 15, 2, 7).refuseFile = true;
    param(129, 16, 2, 8);
    c.remoteParameters = table;
    return c;
  }

  // Connected and idle once it returns.
  void Start(const sim::ControllerConfig& config) {
    test::RemoteBusTest::Start(config);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(RunUntil([] { return ControllerConnected.load() && RemoteState == remote::kRemoteIdle; }));
  }

  // Runs operation `op` (or the list read by its request bit) to its end.
  bool Run(OperationCode op) {
    if (op == Op::ReadParameterList)
      PendingRequests.store(PendingRequests.load() | Req::ReadParameterList);
    else
      CurrentOperation.store(op);
    return RunUntil([] {
      return CurrentOperation.load() == Op::None && PendingRequests.load() == 0 && RemoteState == remote::kRemoteIdle;
    });
  }
  bool ReadList() {
    MenuToReceive.fill(1);
    return Run(Op::ReadParameterList) && ParametersLoaded.load();
  }

  // The payload of every message the controller took, from its segments.
  std::vector<std::string> Messages() {
    std::vector<std::string> messages;
    std::string text;
    for (const sim::LoggedFrame& f : simulator.FrameLog()) {
      if (f.direction != sim::LoggedFrame::Received || f.frame.identifier != kBusRequestId || f.frame.data[0] != 4)
        continue;
      if (f.frame.data[1] == 0) text.clear();
      text.append(f.frame.data + 2, f.frame.data + 6);
      if (f.frame.data[1] != 4) continue;
      const int length = std::stoi(text.substr(0, 2), nullptr, 16);
      messages.push_back(text.substr(2, static_cast<std::size_t>(length)));
    }
    return messages;
  }
  std::size_t Count(const std::vector<std::string>& messages, const std::string& prefix, std::size_t size) {
    std::size_t n = 0;
    for (const std::string& m : messages) n += m.size() == size && m.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  std::int32_t RecordOf(std::uint8_t code) {
    for (std::size_t i = 0; i < ParameterList.size(); ++i)
      if (ParameterList[i].Code == code) return static_cast<std::int32_t>(i);
    return kNoRecord;
  }
  bool Write(std::uint8_t code, std::uint8_t value) {
    EditedParam = RecordOf(code);
    EditedValueByte = value;
    ValueChanged = 1;
    return Run(Op::WriteParameter);
  }
  sim::RemoteRecord Controller() { return simulator.State(0).remote; }
  std::uint8_t ValueIn(const std::map<std::uint16_t, std::uint8_t>& values, std::uint16_t slot, std::uint8_t initial) {
    const auto it = values.find(slot);
    return it == values.end() ? initial : it->second;
  }

  // The list read into `form`'s grids; the combo box of code 13 (menu 0, row 3), empty.
  // The parameter window, for its global pointer until the test ends.
  TParamForm& OpenWindow() {
    window_ = std::make_unique<TParamForm>();
    ParamForm = window_.get();
    return *window_;
  }

  QComboBox* WindowOnTheList(TParamForm& form) {
    if (!ReadList()) {
      ADD_FAILURE() << "the list was not read";
      return nullptr;
    }
    ParamGrid* grid = form.Grids[0];
    // The build waits for the user-interface thread: heading and three rows.
    if (!test::WaitFor([&] { return grid->rowCount() == 4 && grid->item(3, 0) && grid->cellWidget(3, 2); })) {
      ADD_FAILURE() << "the grid was not built";
      return nullptr;
    }
    auto* box = grid->cellWidget(3, 2)->findChild<QComboBox*>();
    EXPECT_TRUE(box && box->isEnabled() && box->count() == 0);
    return box;
  }

  // The walk of code 13's combo box loses the reply to its write of 2 (its
  // largest value, 3, read back): the controller takes the write and falls
  // silent until the reconnect prompt is shown; then it answers again.
  void LoseTheWalk(TParamForm& form) {
    form.BoxChange(paramgrid::ControlTag(paramgrid::Control::Combo, 0, 3), -1, "");
    // Set with the write of 2 sent, whose segments go out on later ticks.
    ASSERT_TRUE(RunUntil([] { return EnumScanStep == 3; }));
    sim::FaultSwitches f = simulator.Faults(0);
    f.remote.silentAfter = 0;
    simulator.SetFaults(0, f);
    // A prompt of this silence, not one counted earlier, and the write taken:
    // on a busy machine the prompt may come before the controller gets to it.
    const int promptsBefore = prompts;
    ASSERT_TRUE(RunUntil([&] {
      return prompts > promptsBefore && ValueIn(Controller().parameterValues, ParBusSlot(0, 2), 1) == 2;
    })) << "the write of 2 taken, its reply lost";
    f.remote.silentAfter = -1;
    simulator.SetFaults(0, f);
  }
  // The user answers Yes; connected again, and idle past the first status
  // reply, where a value owed from the walk is put back: the second poll is
  // sent only once that reply, and a write it started, are done.
  void Reconnect() {
    const std::uint32_t logins = Controller().logins;
    const std::uint32_t polls = Commands('5');
    engine::Reconnect(1, [] { engine::StartConnection(nullptr); });
    ASSERT_TRUE(RunUntil([&] { return Idle() && Controller().logins > logins && Commands('5') >= polls + 2; }));
  }

  std::vector<std::string> asked;
  std::vector<int> marked;
  int windowClosed = 0;

 private:
  std::unique_ptr<TParamForm> window_;
};

TEST_F(RemoteParametersOnBus, FirstReadAsksCountAndEverySizeAfterOThenNamesByCode) {
  Start(WithParameters());
  simulator.ClearFrameLog();
  ASSERT_TRUE(ReadList());
  const std::vector<std::string> m = Messages();
  const std::string at(1, 0x40);
  const auto first = std::find(m.begin(), m.end(), at + "00FF");  // behind the poll that took the request
  const std::vector<std::string> head(first, first + std::min<std::ptrdiff_t>(m.end() - first, 15));
  EXPECT_EQ(head, (std::vector<std::string>{at + "00FF", "O", at + "FF00", "O", at + "FF01", "O", at + "FF02", "O",
                                            at + "FF03", "O", at + "FF83", "O", at + "FF81", "O", at + "000000"}));
  EXPECT_EQ(Count(m, "A0100", 5), 1u);  // code 200 only
  EXPECT_EQ(Count(m, "A", 5), 1u);
  ASSERT_EQ(ParameterCount, 6);
  ASSERT_EQ(ParameterList.size(), 6u);
  EXPECT_EQ(ParameterList[0].Name, TogliVuoti(ParamNameTable[12]));
  EXPECT_EQ(ParameterList[1].Name, "BIG NAME" + std::string(10, ' '));
  EXPECT_EQ(ParameterList[1].AskSave, 1);
  EXPECT_EQ(ParameterList[4].MenuCode, 131);
  EXPECT_EQ(ParameterList[5].Raw[0], 8);
  EXPECT_EQ(MenuParameterCount[0], 2);
  EXPECT_GE(MenuParameterCount[2], ParameterCount);  // empty menus are absent
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(RemoteParametersOnBus, WithoutACountTheListIsTheSumOfTheMenus) {
  sim::ControllerConfig c = WithParameters();
  c.remoteParameters->countNotGiven = true;
  Start(c);
  ASSERT_TRUE(ReadList());
  EXPECT_EQ(ParameterCount, 6);
  EXPECT_EQ(ParameterList.size(), 6u);
  EXPECT_EQ(ParameterList[5].Code, 16);
}

TEST_F(RemoteParametersOnBus, WriteThatAsksToStoreStoresOnOk) {
  Start(WithParameters());
  ASSERT_TRUE(ReadList());
  ASSERT_TRUE(Write(200, 33));
  EXPECT_EQ(asked, std::vector<std::string>{std::string(BuiltInLanguageText(TxtSaveChanges))});
  const sim::RemoteRecord r = Controller();
  EXPECT_EQ(r.commands.at('N'), 1u);
  EXPECT_EQ(ValueIn(r.parameterValues, ParBusSlot(0, 1), 0), 33);
  EXPECT_EQ(ValueIn(r.storedParameterValues, ParBusSlot(0, 1), 0), 33);
  EXPECT_EQ(ParameterList[1].Raw[0], 33);
}

TEST_F(RemoteParametersOnBus, EnumerationWalkCompletesTheListAndKeepsTheValue) {
  Start(WithParameters());
  ASSERT_TRUE(ReadList());
  GridReady = 0;
  ASSERT_TRUE(Write(13, 2));
  const ParameterRecord& r = ParameterList[static_cast<std::size_t>(RecordOf(13))];
  ASSERT_EQ(r.EnumTexts.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(r.EnumTexts[i], &ValueNameTable[60 + i]) << i;
  EXPECT_EQ(r.Raw[0], 2);
  EXPECT_EQ(ValueIn(Controller().parameterValues, ParBusSlot(0, 2), 0), 2);  // as the user wrote it
  EXPECT_EQ(Controller().commands.at('H'), 6u);  // the write, 255, 2, 1, 0 and 2 again
  EXPECT_EQ(EnumScanStep, 1);
}

// The parameter window on the list read from the controller: a press on a
// row writes that row's parameter and shows its value there; a combo box
// without texts gets them from the walk, which leaves the value as it was.
TEST_F(RemoteParametersOnBus, TheWindowWritesTheRowPressedAndAComboGetsItsTexts) {
  Start(WithParameters());
  ASSERT_FALSE(HasFatalFailure());
  TParamForm& form = OpenWindow();
  ASSERT_TRUE(ReadList());
  ParamGrid* grid = form.Grids[0];
  // The build waits for the user-interface thread: heading and three rows.
  ASSERT_TRUE(test::WaitFor([&] { return grid->rowCount() == 4 && grid->item(3, 0); }));
  auto shown = [&](int row) { return ui::FromQString(grid->item(row, 1)->text()); };
  auto valueText = [&](std::uint8_t code) { return ParameterList[static_cast<std::size_t>(RecordOf(code))].ValueText; };
  EXPECT_EQ(grid->item(2, 0)->text().trimmed(), "BIG NAME");
  const std::string secondBefore = shown(2);

  form.ButtonChange(paramgrid::ControlTag(paramgrid::Control::PlusMinus, 0, 1, true));
  ASSERT_TRUE(Run(Op::WriteParameter));
  const sim::RemoteRecord held = Controller();
  EXPECT_EQ(ValueIn(held.parameterValues, ParBusSlot(0, 0), 10), 11);
  EXPECT_EQ(ValueIn(held.parameterValues, ParBusSlot(0, 1), 20), 20) << "the next row is left alone";
  EXPECT_EQ(shown(1), valueText(12));
  EXPECT_EQ(shown(2), secondBefore);
  EXPECT_TRUE(asked.empty()) << "code 200 asks to store when written, code 12 does not";

  auto* box = grid->cellWidget(3, 2) ? grid->cellWidget(3, 2)->findChild<QComboBox*>() : nullptr;
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->count(), 0);
  form.BoxChange(paramgrid::ControlTag(paramgrid::Control::Combo, 0, 3), -1, "");
  ASSERT_TRUE(Run(Op::WriteParameter));
  EXPECT_EQ(GridReady, 1);
  EXPECT_TRUE(box->isEnabled());
  ASSERT_EQ(box->count(), 4);
  EXPECT_EQ(ui::FromQString(box->itemText(3)), TogliVuoti(ValueNameTable[63]));
  EXPECT_EQ(box->currentIndex(), 1);
  EXPECT_EQ(ValueIn(Controller().parameterValues, ParBusSlot(0, 2), 1), 1);
  EXPECT_EQ(Controller().parameterValues.count(ParBusSlot(0, 3)), 0u) << "nothing written past the menu";
}

// A walk that stops before its list is complete gives the combo box that
// waited for it back: enabled and showing what is known (no list), the
// row's value cell the value the controller holds, and the grid's controls
// react again.
TEST_F(RemoteParametersOnBus, AComboBoxWhoseWalkTheControllerStopsIsUsableAgain) {
  sim::ControllerConfig c = WithParameters();
  c.remoteParameters->params[2].minimum = 1;  // code 13: a 0 written keeps 1, so the walk never reaches 0
  Start(c);
  ASSERT_FALSE(HasFatalFailure());
  TParamForm& form = OpenWindow();
  QComboBox* box = WindowOnTheList(form);
  ASSERT_NE(box, nullptr);

  form.BoxChange(paramgrid::ControlTag(paramgrid::Control::Combo, 0, 3), -1, "");
  EXPECT_FALSE(box->isEnabled());
  EXPECT_EQ(box->currentText(), "waiting...");
  ASSERT_TRUE(Run(Op::WriteParameter));
  EXPECT_EQ(Controller().commands.at('H'), 6u);  // the write, 255, 2, 1, 0 and 1 again
  EXPECT_EQ(ValueIn(Controller().parameterValues, ParBusSlot(0, 2), 1), 1);
  EXPECT_EQ(EnumScanStep, 1);
  EXPECT_EQ(GridReady, 1);
  EXPECT_TRUE(box->isEnabled());
  EXPECT_EQ(box->count(), 0) << "no list was completed";
  const ParameterRecord& r = ParameterList[static_cast<std::size_t>(RecordOf(13))];
  EXPECT_EQ(r.Raw[0], 1);
  EXPECT_EQ(ui::FromQString(form.Grids[0]->item(3, 1)->text()), r.ValueText);

  form.ButtonChange(paramgrid::ControlTag(paramgrid::Control::PlusMinus, 0, 1, true));
  ASSERT_TRUE(Run(Op::WriteParameter));
  EXPECT_EQ(ValueIn(Controller().parameterValues, ParBusSlot(0, 0), 10), 11);
}

// The connection lost in the middle of a walk, the user connects again to
// the same controller, which keeps its list: the controller gets the value
// it had before the walk back, read back into the row; the combo box is
// usable again, and a walk started anew completes the list and leaves the
// controller at that value.
TEST_F(RemoteParametersOnBus, AComboBoxWhoseWalkALostReplyStopsIsUsableAfterReconnecting) {
  Start(WithParameters());
  ASSERT_FALSE(HasFatalFailure());
  TParamForm& form = OpenWindow();
  QComboBox* box = WindowOnTheList(form);
  ASSERT_NE(box, nullptr);
  const std::int32_t tag = paramgrid::ControlTag(paramgrid::Control::Combo, 0, 3);
  LoseTheWalk(form);
  ASSERT_FALSE(HasFatalFailure());
  const std::uint32_t writes = Controller().commands.at('H');

  Reconnect();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(ParametersLoaded.load()) << "the same controller: the list stays";
  EXPECT_EQ(ValueIn(Controller().parameterValues, ParBusSlot(0, 2), 1), 1) << "the value before the walk";
  EXPECT_EQ(Controller().commands.at('H'), writes + 1);
  const ParameterRecord& r = ParameterList[static_cast<std::size_t>(RecordOf(13))];
  EXPECT_EQ(r.Raw[0], 1);
  EXPECT_EQ(r.Raw[1], 61) << "the text code of 1, read back";
  EXPECT_EQ(ui::FromQString(form.Grids[0]->item(3, 1)->text()), r.ValueText);
  EXPECT_EQ(EnumScanStep, 1);
  EXPECT_EQ(GridReady, 1);
  EXPECT_TRUE(box->isEnabled());
  EXPECT_EQ(box->count(), 0);

  form.BoxChange(tag, -1, "");
  ASSERT_TRUE(Run(Op::WriteParameter));
  EXPECT_TRUE(box->isEnabled());
  ASSERT_EQ(box->count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ui::FromQString(box->itemText(i)), TogliVuoti(ValueNameTable[60 + i])) << i;
  EXPECT_EQ(box->currentIndex(), 1);
  EXPECT_EQ(ValueIn(Controller().parameterValues, ParBusSlot(0, 2), 1), 1);
}

// The same, but another controller answers the reconnect: the list goes with
// the old one, and nothing of the walk is written to the new one.
TEST_F(RemoteParametersOnBus, AWalkALostReplyStopsWritesNothingWhenAnotherControllerAnswers) {
  Start(WithParameters());
  ASSERT_FALSE(HasFatalFailure());
  TParamForm& form = OpenWindow();
  ASSERT_NE(WindowOnTheList(form), nullptr);
  LoseTheWalk(form);
  ASSERT_FALSE(HasFatalFailure());
  const std::uint32_t writes = Controller().commands.at('H');
  sim::FaultSwitches f = simulator.Faults(0);
  f.remote.name = "OTHER REMOTE";
  simulator.SetFaults(0, f);

  Reconnect();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(ParametersLoaded.load()) << "another controller: the list is dropped";
  EXPECT_EQ(Controller().commands.at('H'), writes);
  EXPECT_EQ(ValueIn(Controller().parameterValues, ParBusSlot(0, 2), 1), 2);
  EXPECT_EQ(GridReady, 1);
}

TEST_F(RemoteParametersOnBus, MemoryRestorePutsBackTheStoredValues) {
  Start(WithParameters());
  ASSERT_TRUE(ReadList());
  ASSERT_TRUE(Write(12, 44));
  ASSERT_TRUE(Write(16, 45));
  ASSERT_EQ(ValueIn(Controller().parameterValues, ParBusSlot(129, 0), 0), 45);
  paramcmd::Restore();
  ASSERT_TRUE(RunUntil([] { return CurrentOperation.load() == Op::None && RestoreRequest == 0; }));
  const sim::RemoteRecord r = Controller();
  EXPECT_EQ(ValueIn(r.parameterValues, ParBusSlot(0, 0), 0), 10);
  EXPECT_EQ(ValueIn(r.parameterValues, ParBusSlot(129, 0), 0), 8);
  EXPECT_EQ(r.commands.count('N'), 0u);
}

TEST_F(RemoteParametersOnBus, StoringADeviceTypeChangeLogsInAgain) {
  Start(WithParameters());
  ASSERT_TRUE(ReadList());
  ASSERT_TRUE(Write(14, 6));
  EXPECT_EQ(ReconnectAfterStore, 1);
  const std::uint32_t logins = Controller().logins;
  paramcmd::Store();
  ASSERT_TRUE(RunUntil([&] { return windowClosed == 1 && Controller().logins > logins && RemoteState == remote::kRemoteIdle; }));
  EXPECT_EQ(ReconnectAfterStore, 0);
  EXPECT_EQ(asked.back(), std::string(BuiltInLanguageText(TxtSaveConnectsOther)));
  EXPECT_EQ(ValueIn(Controller().storedParameterValues, ParBusSlot(1, 0), 0), 6);
}

void ParBusFileRows() {
  FileParams.clear();
  auto row = [](std::uint8_t code, std::uint8_t menu, std::int32_t value) {
    FileParamRecord r;
    r.Code = code;
    r.Name = "ROW " + std::to_string(code);
    r.Menu = menu;
    r.Value = value;
    FileParams.push_back(r);
  };
  row(12, 0, 11);
  row(14, 1, 6);
  row(15, 131, 9);  // the controller refuses it
}

TEST_F(RemoteParametersOnBus, FileIsSentStoredAndVerified) {
  Start(WithParameters());
  ParBusFileRows();
  simulator.ClearFrameLog();
  ASSERT_TRUE(Run(Op::SendParameterFile));
  std::vector<std::string> m = Messages();
  EXPECT_EQ(Count(m, "B", 7), 3u);
  EXPECT_EQ(Count(m, "H", 7), 2u);
  EXPECT_EQ(Count(m, "N", 1), 1u);
  EXPECT_EQ(marked, std::vector<int>{3});  // refused, passed after a write
  sim::RemoteRecord r = Controller();
  EXPECT_EQ(ValueIn(r.parameterValues, ParBusSlot(0, 0), 10), 11);
  EXPECT_EQ(ValueIn(r.parameterValues, ParBusSlot(1, 0), 5), 6);
  EXPECT_EQ(ValueIn(r.parameterValues, ParBusSlot(131, 0), 7), 7);
  EXPECT_EQ(ValueIn(r.storedParameterValues, ParBusSlot(0, 0), 10), 11);

  marked.clear();
  FileParams[1].Value = 7;  // the controller holds 6
  ASSERT_TRUE(Run(Op::VerifyParameterFile));
  EXPECT_EQ(marked, std::vector<int>{2});
  EXPECT_EQ(Controller().commands.at('N'), 1u);
}

class ListReadWithAFile : public RemoteParametersOnBus, public testing::WithParamInterface<std::uint8_t> {};
INSTANTIATE_TEST_SUITE_P(EnumerationKinds, ListReadWithAFile, testing::Values(std::uint8_t{4}, std::uint8_t{9}));

TEST_P(ListReadWithAFile, TakesItsValuesAndKeepsTheControllers) {
  Start(WithParameters(GetParam()));
  ASSERT_TRUE(ReadList());
  FileParams.clear();
  FileParamRecord number;
  number.Code = 12;
  number.Menu = 0;
  number.Value = 50;
  FileParams.push_back(number);
  FileParamRecord enumeration;
  enumeration.Code = 13;
  enumeration.Menu = 0;
  enumeration.Value = 3;
  FileParams.push_back(enumeration);
  FileLoaded = 1;
  ASSERT_TRUE(ReadList());
  EXPECT_EQ(FileLoaded, 0);
  EXPECT_TRUE(FileParams.empty());
  // Menu 0 keeps the two rows the file holds; code 200 gets no record.
  EXPECT_EQ(MenuParameterCount[0], 1);
  EXPECT_EQ(ParameterList[0].Code, 12);
  EXPECT_EQ(ParameterList[0].Raw[0], 50);
  EXPECT_EQ(ParameterList[1].Code, 13);
  EXPECT_EQ(ParameterList[1].Raw[0], 3);  // the file's value as read back
  EXPECT_GE(MenuParameterCount[1], ParameterCount);  // no row of the file: absent
  const sim::RemoteRecord r = Controller();
  EXPECT_EQ(ValueIn(r.parameterValues, ParBusSlot(0, 0), 10), 10);
  EXPECT_EQ(ValueIn(r.parameterValues, ParBusSlot(0, 2), 1), 1);  // written and put back
  EXPECT_EQ(r.commands.at('H'), 2u);
}

}  // namespace
