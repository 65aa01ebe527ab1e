// The numeric dialog's write in the remote protocol, against the simulated
// controller on a private bus, by keys alone: each Return writes the value
// typed with "H" and reads it back; the field then shows what the controller
// kept, selected, so the next value typed replaces it; a held Return writes
// once, and a Return while a write is unanswered, or while another operation
// runs, writes the field once the engine is free, unless it holds the value
// just written.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/param_form_commands.h"
#include "core/engine/parameter_editing.h"
#include "core/engine/parameter_view.h"
#include "parameters/param_form.h"
#include "parameters/value_dialogs.h"
#include "tests/core/remote/remote_bus_fixture.h"
#include "tests/support/saved_state.h"
#include "tests/support/window_test.h"

namespace {

using test::HoldsTheKeyboard;

class RemoteNumericDialog : public test::RemoteBusTest {
 protected:
  RemoteNumericDialog() : test::RemoteBusTest("remotenum") {}

  test::Saved<std::array<MenuAccessPair, 15>> savedAccess_{MenuAccess};

  void SetUp() override {
    test::RemoteBusTest::SetUp();
    ResetParameterViewForTesting();
    ResetParameterEditingForTesting();
    paramcmd::ResetForTesting();
    MenuParameterCount.fill(255);
    for (auto& m : MenuAccess) m = {true, true};
  }

  void TearDown() override {
    FormChangeNumValue = nullptr;
    num.reset();
    ParamForm = nullptr;
    form.reset();
    test::RemoteBusTest::TearDown();
    ResetParameterViewForTesting();
    ResetParameterEditingForTesting();
    paramcmd::ResetForTesting();
    MenuParameterCount.fill(255);
    ParameterCount = 0;
  }

  // Menu 0: code 12 (10, at most 50: a value above is refused and the
  // controller keeps its own) and code 14; menu 1: code 15.
  static sim::ControllerConfig WithNumbers() {
    sim::ControllerConfig c = RemoteOnlyController();
    sim::RemoteParameterSim table;
    const auto add = [&table](std::uint8_t menu, std::uint8_t code, std::uint8_t value) -> auto& {
      sim::RemoteParameterSim::Param p;
      p.menu = menu;
      p.code = code;
      p.kind = 2;
      p.valueClass = 0x55;
      p.value = p.stored = value;
      table.params.push_back(p);
      return table.params.back();
    };
    add(0, 12, 10).maximum = 50;
    add(0, 14, 20);
    add(1, 15, 30);
    c.remoteParameters = table;
    return c;
  }

  // The engine and the protocol run with the windows' events between their
  // steps, until `done` holds.
  template <typename Pred>
  bool Run(Pred done) {
    return RunUntil([&] {
      QCoreApplication::processEvents();
      return done();
    });
  }
  static bool Answered() { return CurrentOperation.load() == Op::None && RemoteState == remote::kRemoteIdle; }

  // The values written to menu 0's row `row`, in order, from the messages
  // the controller took ("H" RR MM VV in hexadecimal). A message whose first
  // segments went before the log was cleared is not one of them.
  std::vector<int> Written(int row) {
    std::vector<int> values;
    std::string text;
    bool whole = false;
    char head[8];
    std::snprintf(head, sizeof head, "H%02X00", row);
    for (const sim::LoggedFrame& f : simulator.FrameLog()) {
      if (f.direction != sim::LoggedFrame::Received || f.frame.identifier != kBusRequestId || f.frame.data[0] != 4)
        continue;
      if (f.frame.data[1] == 0) {
        text.clear();
        whole = true;
      }
      text.append(f.frame.data + 2, f.frame.data + 6);
      if (f.frame.data[1] != 4 || !std::exchange(whole, false)) continue;
      const std::string m = text.substr(2, static_cast<std::size_t>(std::stoi(text.substr(0, 2), nullptr, 16)));
      if (m.size() == 7 && m.compare(0, 5, head) == 0) values.push_back(std::stoi(m.substr(5), nullptr, 16));
    }
    return values;
  }
  std::uint8_t Held(int row, std::uint8_t initial) {
    const sim::RemoteRecord r = simulator.State(0).remote;
    const auto it = r.parameterValues.find(static_cast<std::uint16_t>(row));
    return it == r.parameterValues.end() ? initial : it->second;
  }

  // Connected, the list read into the parameter window's grids.
  void Received() {
    Start(WithNumbers());
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Run([] { return ControllerConnected.load() && RemoteState == remote::kRemoteIdle; }));
    form = std::make_unique<TParamForm>();
    ParamForm = form.get();
    num = std::make_unique<TFormChangeNumValue>();
    FormChangeNumValue = num.get();
    form->show();
    MenuToReceive.fill(1);
    PendingRequests.store(PendingRequests.load() | Req::ReadParameterList);
    ASSERT_TRUE(Run([] { return ParametersLoaded.load() && Answered(); }));
    ParamGrid* grid = form->Grids[0];
    ASSERT_TRUE(test::WaitFor([&] { return grid->rowCount() == 3 && grid->item(2, 0); }));
  }

  // Keys as the keyboard sends them, to whatever window holds it.
  static void TypeWhereTheKeyboardIs(const QString& keys) {
    QWindow* window = QGuiApplication::focusWindow();
    ASSERT_NE(window, nullptr) << "no window holds the keyboard";
    for (const QChar c : keys) QTest::keyClick(window, c.toLatin1());
  }

  std::unique_ptr<TParamForm> form;
  std::unique_ptr<TFormChangeNumValue> num;
};

// The grid opens the dialog in the SDO dialect only: in this protocol a
// double click on a number's name opens nothing.
TEST_F(RemoteNumericDialog, ADoubleClickOnANameOpensNothing) {
  Received();
  if (HasFatalFailure()) return;
  ParamGrid* grid = form->Grids[0];
  test::DoubleClickAt(grid->viewport(), grid->visualItemRect(grid->item(1, 0)).center());
  test::Pump();
  EXPECT_FALSE(num->isVisible());
  EXPECT_TRUE(form->isVisible());
}

// Sequences within one opening, each written to the row it names and
// standing alone: what the controller took, what it holds, and what the
// field shows after each answer.
TEST_F(RemoteNumericDialog, EachValueTypedAfterAWriteReplacesTheOneBefore) {
  Received();
  if (HasFatalFailure()) return;
  enum class Do { Type, Return, ReturnUnanswered, Reopen, OtherOperation, Settles, HeldReturn, Shows, Keeps };
  struct Step {
    Do what;
    const char* text = "";  // typed, or the field's text (selected for Shows)
  };
  struct Sequence {
    const char* name;
    int row;  // in menu 0
    std::vector<Step> steps;
    std::vector<int> written;
    int held;
  };
  const Sequence sequences[] = {
      {"4 then 7", 1, {{Do::Type, "4"}, {Do::Return}, {Do::Shows, "4"}, {Do::Type, "7"}, {Do::Return}, {Do::Shows, "7"}},
       {4, 7}, 7},
      {"30, 60 refused, 9", 0,
       {{Do::Type, "30"}, {Do::Return}, {Do::Type, "60"}, {Do::Return}, {Do::Shows, "30"}, {Do::Type, "9"},
        {Do::Return}, {Do::Shows, "9"}},
       {30, 60, 9}, 9},
      {"13 with Return held", 1, {{Do::Type, "13"}, {Do::HeldReturn}, {Do::Shows, "13"}}, {13}, 13},
      {"14, then 15 before the answer", 1,
       {{Do::Type, "14"}, {Do::ReturnUnanswered}, {Do::Type, "15"}, {Do::ReturnUnanswered}, {Do::Settles},
        {Do::Shows, "15"}},
       {14, 15}, 15},
      {"16 with Return twice before the answer", 1,
       {{Do::Type, "16"}, {Do::ReturnUnanswered}, {Do::ReturnUnanswered}, {Do::Settles}, {Do::Shows, "16"}},
       {16}, 16},
      // The refused value is not sent again by the Return held meanwhile.
      {"60 refused, Return again before the answer", 0,
       {{Do::Type, "60"}, {Do::ReturnUnanswered}, {Do::ReturnUnanswered}, {Do::Settles}, {Do::Shows, "9"}},
       {60}, 9},
      // Closed and opened again before the answer: the field shows the value
      // on its way, and Return on it would send that value twice.
      {"18, opened again before the answer", 1,
       {{Do::Type, "18"}, {Do::ReturnUnanswered}, {Do::Reopen}, {Do::ReturnUnanswered}, {Do::Settles},
        {Do::Shows, "18"}},
       {18}, 18},
      // Return while the engine runs an operation of its own: the value goes
      // once that one is over, not lost with it.
      {"19 while another operation runs", 1,
       {{Do::OtherOperation}, {Do::Type, "19"}, {Do::ReturnUnanswered}, {Do::Settles}, {Do::Shows, "19"}},
       {19}, 19},
      // A refused value typed again is sent again, held or not.
      {"60 refused, then typed again while another operation runs", 0,
       {{Do::Type, "60"}, {Do::Return}, {Do::Shows, "9"}, {Do::OtherOperation}, {Do::Type, "60"},
        {Do::ReturnUnanswered}, {Do::Settles}, {Do::Shows, "9"}},
       {60, 60}, 9},
  };
  const std::uint8_t initial[] = {10, 20};
  // Opened on the row as the grid's opener does in the SDO dialect.
  const auto open = [&](int row) {
    num->SetEditedRecord(row);
    num->show();
    num->activateWindow();
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(num.get()); }));
  };
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    open(sequence.row);
    if (HasFatalFailure()) return;
    simulator.ClearFrameLog();
    for (const Step& step : sequence.steps) {
      SCOPED_TRACE(step.text);
      switch (step.what) {
        case Do::Type: TypeWhereTheKeyboardIs(QString::fromLatin1(step.text)); break;
        case Do::Return:
          test::PressKey(Qt::Key_Return);
          ASSERT_TRUE(Run(Answered));
          break;
        case Do::ReturnUnanswered: test::PressKey(Qt::Key_Return); break;
        case Do::Reopen:
          test::PressKey(Qt::Key_Escape);
          ASSERT_TRUE(test::WaitFor([&] { return !num->isVisible(); }));
          open(sequence.row);
          break;
        case Do::OtherOperation:
          // The serial number read, started by the engine and not answered
          // yet.
          PendingRequests.store(PendingRequests.load() | Req::ReadSerialNumber);
          ASSERT_TRUE(Run([] { return CurrentOperation.load() == Op::ReadSerialNumber; }));
          break;
        case Do::Settles: {
          // Every operation over, then a look of the dialog's timer with none
          // running from before it to after it: only such a look runs an Ok
          // still held (one during a write or another operation leaves it
          // held, and can come before that operation ends). A look that
          // writes starts the wait again.
          bool settled = false;
          for (int look = 0; look < 10 && !settled; ++look) {
            ASSERT_TRUE(Run(Answered));
            QSignalSpy looked(num->OutTimer, &QTimer::timeout);
            settled = true;
            ASSERT_TRUE(Run([&] {
              settled = settled && CurrentOperation.load() == Op::None;
              return !looked.isEmpty();
            }));
          }
          ASSERT_TRUE(settled) << "no look of the dialog's timer found the engine at rest";
          break;
        }
        case Do::HeldReturn: {
          // The press, then the repeats the keyboard sends while it stays
          // down, each given time to act, then the release.
          QWindow* window = QGuiApplication::focusWindow();
          ASSERT_NE(window, nullptr);
          for (int i = 0; i <= 6; ++i) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), i > 0);
            QCoreApplication::sendEvent(window, &press);
            ASSERT_TRUE(Run(Answered)) << "repeat " << i;
          }
          QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
          QCoreApplication::sendEvent(window, &release);
          break;
        }
        case Do::Shows:
          EXPECT_EQ(QApplication::focusWidget(), num->txtNewValue);
          EXPECT_EQ(num->txtNewValue->text().toStdString(), step.text);
          // Selected whole, so the next value typed replaces it.
          EXPECT_EQ(num->txtNewValue->selectedText().toStdString(), step.text);
          break;
        case Do::Keeps:
          // Typed after a write and not written yet: the answer leaves it.
          EXPECT_EQ(num->txtNewValue->text().toStdString(), step.text);
          break;
      }
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(Written(sequence.row), sequence.written);
    EXPECT_EQ(Held(sequence.row, initial[sequence.row]), sequence.held);
    {
      auto lock = RecordsLock();
      EXPECT_EQ(ParameterList[static_cast<std::size_t>(sequence.row)].Raw[0], sequence.held) << "read back";
    }
    test::PressKey(Qt::Key_Escape);
    ASSERT_TRUE(test::WaitFor([&] { return !num->isVisible(); }));
  }
}

}  // namespace
