// A value the controller refuses, typed into the numeric dialog, on the
// program's 1024 x 768 screen: the refusal comes in the message window above
// the dialog and beside its field, which keeps the keyboard (the next value
// typed goes there), and a refusal still open when the dialog closes stays
// above the parameter window that comes back, off the cell in use, instead
// of being left open and unseen under it or taking its keyboard.

#include <QAbstractItemView>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QRect>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/windows/form7.h"
#include "foundation/language_texts.h"
#include "core/engine/parameter_operations.h"
#include "parameters/param_form.h"
#include "parameters/value_dialogs.h"
#include "platform/ui/screen_fit.h"
#include "tests/core/engine/parameter_engine_fixture.h"
#include "tests/parameters/drive_windows.h"
#include "tests/support/window_test.h"

namespace {

using test::HoldsTheKeyboard;
using test::PressKey;

class RefusalInSight : public partest::ParameterEngine {
 protected:
  test::Saved<std::array<std::string, kLanguageTextCount>> savedTexts_{LanguageTexts};
  test::Saved<std::array<MenuAccessPair, 15>> savedAccess_{MenuAccess};
  test::Saved<TForm7*> savedForm7_{Form7};

  void SetUp() override {
    ParameterEngine::SetUp();
    // The program's screen, its windows placed on it as they are shown.
    ui::SetScreenArea(QRect(0, 0, 1024, 768));
    ui::SetFitWindowsToScreen(true);
    LanguageTexts.fill("");
    for (auto& m : MenuAccess) m = {true, true};
    message = std::make_unique<TForm7>();
    Form7 = message.get();
    // The engine's messages go to the message window, as the program's wiring sends them.
    EngineViewHooks().MessageWindow = [this](const std::string& text, const std::string& caption) {
      messages.push_back(text);
      message->ShowError(text, caption);
    };
    form = std::make_unique<TParamForm>();
    ParamForm = form.get();
    num = std::make_unique<TFormChangeNumValue>();
    FormChangeNumValue = num.get();
    test::Responder().Clear();
  }

  void TearDown() override {
    FormChangeNumValue = nullptr;
    num.reset();
    ParamForm = nullptr;
    form.reset();
    message.reset();
    test::Responder().Clear();
    ui::SetFitWindowsToScreen(false);
    ui::SetScreenArea({});
    ParameterEngine::TearDown();
  }

  template <typename Pred>
  bool Drive(Pred done) {
    return partest::DriveWindows(done);
  }

  bool Received() {
    return Drive([&] {
      QTableWidgetItem* name = form->Grids[0]->item(1, 0);
      return OperationDone() && ParametersLoaded.load() && name && name->text() == "CREEP SPEED";
    });
  }

  // CREEP SPEED as the demo controller holds it: at most 50.
  static sim::ControllerConfig Params() {
    sim::ControllerConfig c = Controller(104, 0x0018);
    c.parameters->menus = {"DRIVE"};
    Add(c, "0x4005 menu=4 kind=2 code=200 name=\"CREEP SPEED\" max=50 value=8 class=0x51 scale=255");
    return c;
  }

  // Opens the numeric dialog on CREEP SPEED, types 60 and Return; the
  // controller refuses and the message window shows it.
  void TypeTooHigh() {
    if (!num->isVisible()) {
      ParamGrid* grid = form->Grids[0];
      test::DoubleClickAt(grid->viewport(), grid->visualItemRect(grid->item(1, 0)).center());
      ASSERT_TRUE(num->isVisible());
    }
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(num.get()); }));
    num->txtNewValue->selectAll();
    messages.clear();
    test::TypeInto(num.get(), "60");
    test::PressKeyIn(num.get(), Qt::Key_Return);
    ASSERT_TRUE(Drive([&] { return OperationDone() && message->isVisible(); }));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Value of parameter written too high", 0), 0u) << messages[0];
    EXPECT_EQ(Record(0).Value, 8u);  // read back
  }

  // The message is open above `keys`, off the control that holds the
  // keyboard there (a grid's current cell), and leaves it the keyboard.
  void ExpectAboveAndBeside(QWidget* keys) {
    ASSERT_TRUE(message->isVisible());
    ASSERT_TRUE(test::WaitFor([&] { return message->windowHandle()->isExposed(); }))
        << "the message never came on the screen";
    EXPECT_TRUE(test::WaitFor([&] { return message->windowHandle()->transientParent() == keys->windowHandle(); }))
        << "the message is not kept above " << keys->objectName().toStdString();
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(keys); }))
        << "the message took the keyboard from " << keys->objectName().toStdString();
    QWidget* control = QApplication::focusWidget();
    ASSERT_NE(control, nullptr);
    QRect inUse(control->mapToGlobal(QPoint(0, 0)), control->size());
    if (auto* grid = qobject_cast<QAbstractItemView*>(control)) {
      const QRect cell = grid->visualRect(grid->currentIndex());
      inUse = QRect(grid->viewport()->mapToGlobal(cell.topLeft()), cell.size());
    }
    const auto frame = [&] {
      return QRect(message->frameGeometry().topLeft(), message->size().grownBy(ui::FrameMarginsEstimate(message.get())));
    };
    // Where the window manager puts it, perhaps late, and the program moves it.
    EXPECT_TRUE(test::WaitFor([&] {
      return !frame().intersects(inUse) && QRect(0, 0, 1024, 768).contains(frame()) && ui::MovesPending() == 0;
    })) << "the message not at rest beside the control and on the screen in time";
    EXPECT_FALSE(frame().intersects(inUse)) << "the control in use is under the message";
    EXPECT_TRUE(QRect(0, 0, 1024, 768).contains(frame())) << "the message is off the screen";
  }

  std::unique_ptr<TForm7> message;
  std::unique_ptr<TParamForm> form;
  std::unique_ptr<TFormChangeNumValue> num;
};

// Keys as the keyboard sends them, to whatever window holds it.
void TypeWhereTheKeyboardIs(const QString& keys) {
  QWindow* window = QGuiApplication::focusWindow();
  ASSERT_NE(window, nullptr) << "no window holds the keyboard";
  for (const QChar c : keys) QTest::keyClick(window, c.toLatin1());
}

// A Return held down: the press, then the repeats the keyboard sends while
// it stays down, each given time to act, then the release.
void HoldReturn(int repeats, const std::function<bool()>& settled) {
  QWindow* window = QGuiApplication::focusWindow();
  ASSERT_NE(window, nullptr) << "no window holds the keyboard";
  for (int i = 0; i <= repeats; ++i) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), i > 0);
    QCoreApplication::sendEvent(window, &press);
    ASSERT_TRUE(settled()) << "repeat " << i;
  }
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QCoreApplication::sendEvent(window, &release);
}

// Sequences within one opening of the numeric dialog, by keys alone: after
// every write, accepted or refused, the next value typed replaces the one
// shown (never joins it), a refusal leaves the value the controller kept in
// the field, Ctrl+A selects the field's text, a held Return writes once, and
// a Return while a write is unanswered writes what it confirmed once that
// write ends, unless that is the value just written (a refused value typed
// again is not), and Escape then closes the dialog once it is written.
TEST_F(RefusalInSight, EachValueTypedAfterAWriteReplacesTheOneBefore) {
  sim::ControllerConfig c = Params();
  Add(c, "0x4006 menu=4 kind=2 code=201 name=\"ACCELER. DELAY\" max=100 value=5 class=0x51 scale=255");
  Add(c, "0x4007 menu=4 kind=2 code=202 name=\"MAX SPEED FORW\" min=100 max=6000 value=3000 class=0x51 scale=255");
  Connect(c);
  form->show();
  test::Click(form.get(), "ChPc");
  ASSERT_TRUE(Received());
  enum class Do {
    Type,
    Return,
    ReturnUnanswered,
    Answer,
    Settles,
    OtherWrite,
    HeldReturn,
    CtrlA,
    Refused,
    Shows,
    Keeps,
    ReadBack,
    Escape,
    StaysOpen,
    Closes
  };
  struct Step {
    Do what;
    const char* text = "";  // typed, or the field's text (selected for Shows)
  };
  struct Sequence {
    const char* name;
    int row;  // of the first menu's grid
    std::uint16_t object;
    std::vector<Step> steps;
    std::vector<std::uint32_t> written;
    std::uint32_t held;
  };
  const Sequence sequences[] = {
      {"ACCELER. DELAY 4 then 7", 2, 0x4006,
       {{Do::Type, "4"}, {Do::Return}, {Do::Shows, "4"}, {Do::Type, "7"}, {Do::Return}, {Do::Shows, "7"}},
       {4, 7}, 7},
      {"MAX SPEED FORW 5 refused, then 150", 3, 0x4007,
       {{Do::Type, "5"}, {Do::Return}, {Do::Refused}, {Do::Shows, "3000"}, {Do::Type, "150"}, {Do::Return}},
       {5, 150}, 150},
      {"CREEP SPEED 12, 9, 60 refused, 7", 1, 0x4005,
       {{Do::Type, "12"}, {Do::Return}, {Do::Type, "9"}, {Do::Return}, {Do::Type, "60"}, {Do::Return},
        {Do::Refused}, {Do::Shows, "9"}, {Do::Type, "7"}, {Do::Return}, {Do::Shows, "7"}},
       {12, 9, 60, 7}, 7},
      {"11, Ctrl+A, 8", 2, 0x4006, {{Do::Type, "11"}, {Do::CtrlA}, {Do::Type, "8"}, {Do::Return}}, {8}, 8},
      {"13 with Return held", 2, 0x4006, {{Do::Type, "13"}, {Do::HeldReturn}, {Do::Shows, "13"}}, {13}, 13},
      // The second Return is held while the first write waits, and writes
      // once it ends.
      {"14, then 15 before the answer", 2, 0x4006,
       {{Do::Type, "14"}, {Do::ReturnUnanswered}, {Do::Type, "15"}, {Do::ReturnUnanswered}, {Do::Keeps, "15"},
        {Do::Answer}, {Do::Answer}, {Do::Shows, "15"}},
       {14, 15}, 15},
      {"16 with Return twice before the answer", 2, 0x4006,
       {{Do::Type, "16"}, {Do::ReturnUnanswered}, {Do::ReturnUnanswered}, {Do::Settles}, {Do::Shows, "16"}},
       {16}, 16},
      // The refused value is not sent again by the Return held meanwhile.
      {"CREEP SPEED 61 refused, Return again before the answer", 1, 0x4005,
       {{Do::Type, "61"}, {Do::ReturnUnanswered}, {Do::ReturnUnanswered}, {Do::Settles}, {Do::Refused},
        {Do::Shows, "7"}},
       {61}, 7},
      // The refused value typed again while the refusal's read-back runs is
      // new: it goes once the read-back is over.
      {"CREEP SPEED 62 refused, typed again while its value is read back", 1, 0x4005,
       {{Do::Type, "62"}, {Do::ReturnUnanswered}, {Do::ReadBack}, {Do::Type, "62"}, {Do::ReturnUnanswered},
        {Do::Answer}, {Do::Refused}, {Do::Shows, "7"}},
       {62, 62}, 7},
      // A write the dialog did not ask, waiting when Return comes.
      {"17 while another parameter's write waits", 2, 0x4006,
       {{Do::OtherWrite}, {Do::Type, "17"}, {Do::ReturnUnanswered}, {Do::Settles}, {Do::Shows, "17"}},
       {17}, 17},
      // Return again on the value just written, while a write the dialog did
      // not ask waits: once that one ends, nothing is written.
      {"18, Return again on it while another parameter's write waits", 2, 0x4006,
       {{Do::Type, "18"}, {Do::Return}, {Do::OtherWrite}, {Do::ReturnUnanswered}, {Do::Settles}, {Do::Shows, "18"}},
       {18}, 18},
      // Escape after a Return held while the last write waits: the dialog
      // stays, Ok greyed, until the confirmed value has been written, then
      // closes; what was typed after that Return is not written.
      {"19, then 20 before the answer, 21 typed, then Escape", 2, 0x4006,
       {{Do::Type, "19"}, {Do::ReturnUnanswered}, {Do::Type, "20"}, {Do::ReturnUnanswered}, {Do::Type, "21"},
        {Do::Escape}, {Do::StaysOpen}, {Do::Closes}},
       {19, 20}, 20},
  };
  const auto answered = [&] { return Drive([&] { return OperationDone() && !num->OkParam->isDown(); }); };
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    ParamGrid* grid = form->Grids[0];
    test::DoubleClickAt(grid->viewport(), grid->visualItemRect(grid->item(sequence.row, 0)).center());
    ASSERT_TRUE(num->isVisible());
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(num.get()); }));
    ForgetRequests();
    messages.clear();
    for (const Step& step : sequence.steps) {
      SCOPED_TRACE(step.text);
      switch (step.what) {
        case Do::Type: TypeWhereTheKeyboardIs(QString::fromLatin1(step.text)); break;
        case Do::Return:
          PressKey(Qt::Key_Return);
          ASSERT_TRUE(answered());
          break;
        case Do::ReturnUnanswered:
          // The click Return makes, without a tick of the engine.
          PressKey(Qt::Key_Return);
          ASSERT_TRUE(test::WaitFor([&] { return !num->OkParam->isDown(); }));
          break;
        case Do::Answer: ASSERT_TRUE(answered()); break;
        case Do::Settles: {
          // Every write over, and the dialog's timer has looked at the
          // engine since: no Ok is left held to write later.
          QSignalSpy looked(num->OutTimer, &QTimer::timeout);
          ASSERT_TRUE(Drive([&] { return !looked.isEmpty() && OperationDone() && !num->OkParam->isDown(); }));
          break;
        }
        case Do::OtherWrite:
          // Handed to the engine as the parameter window hands a step of
          // CREEP SPEED, and not answered yet.
          CurrentParameter.store(0);
          CurrentOperation.store(Op::WriteParameter);
          break;
        case Do::HeldReturn: HoldReturn(6, answered); break;
        case Do::CtrlA: {
          QWindow* window = QGuiApplication::focusWindow();
          ASSERT_NE(window, nullptr);
          QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
          break;
        }
        case Do::Refused:
          // The refusal is read beside the field, which keeps the keyboard.
          ASSERT_TRUE(message->isVisible());
          ASSERT_FALSE(messages.empty());
          EXPECT_EQ(messages.back().rfind("Value of parameter written too", 0), 0u) << messages.back();
          EXPECT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(num.get()); }));
          break;
        case Do::Shows:
          EXPECT_EQ(QApplication::focusWidget(), num->txtNewValue);
          EXPECT_EQ(num->txtNewValue->text(), QString::fromLatin1(step.text));
          // Selected whole, so the next value typed replaces it.
          EXPECT_EQ(num->txtNewValue->selectedText(), num->txtNewValue->text());
          break;
        case Do::ReadBack:
          // The write refused, the value the controller kept being read back.
          ASSERT_TRUE(
              Drive([&] { return CurrentOperation.load() == Op::None && engine::WriteUnanswered(); }));
          break;
        case Do::Escape: PressKey(Qt::Key_Escape); break;
        case Do::StaysOpen:
          EXPECT_TRUE(num->isVisible());
          EXPECT_FALSE(num->OkParam->isEnabled());
          break;
        case Do::Closes: ASSERT_TRUE(Drive([&] { return !num->isVisible() && OperationDone(); })); break;
        case Do::Keeps:
          // Typed after a write and not written yet: the answer leaves it.
          EXPECT_EQ(QApplication::focusWidget(), num->txtNewValue);
          EXPECT_EQ(num->txtNewValue->text(), QString::fromLatin1(step.text));
          break;
      }
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(Downloaded(sequence.object), sequence.written);
    EXPECT_EQ(Record(static_cast<std::size_t>(sequence.row - 1)).Value, sequence.held);
    if (!num->isVisible()) continue;
    PressKey(Qt::Key_Escape);
    ASSERT_TRUE(test::WaitFor([&] { return !num->isVisible(); }));
  }
}

TEST_F(RefusalInSight, TheRefusalComesBesideTheFieldWhichKeepsTheKeyboard) {
  Connect(Params());
  form->show();
  test::Click(form.get(), "ChPc");
  ASSERT_TRUE(Received());
  for (const bool repeated : {false, true}) {
    SCOPED_TRACE(repeated ? "refused again, the message open" : "the first refusal");
    TypeTooHigh();
    if (HasFatalFailure()) return;
    ExpectAboveAndBeside(num.get());
    if (HasFatalFailure()) return;
    EXPECT_EQ(QApplication::focusWidget(), num->txtNewValue);
    // The next value typed goes into the field.
    test::TypeInto(num.get(), "7");
    EXPECT_TRUE(num->txtNewValue->text().endsWith("7")) << num->txtNewValue->text().toStdString();
    EXPECT_TRUE(message->isVisible());
  }
  // Dismissed by the mouse, it leaves the keyboard in the field.
  test::ClickOn(message->cmdOK);
  EXPECT_FALSE(message->isVisible());
  test::Pump();
  EXPECT_TRUE(HoldsTheKeyboard(num.get()));
  EXPECT_EQ(QApplication::focusWidget(), num->txtNewValue);
  num->close();
}

TEST_F(RefusalInSight, ARefusalOpenWhenTheDialogClosesStaysAboveTheParameterWindow) {
  Connect(Params());
  form->show();
  test::Click(form.get(), "ChPc");
  ASSERT_TRUE(Received());
  TypeTooHigh();
  if (HasFatalFailure()) return;
  ExpectAboveAndBeside(num.get());
  if (HasFatalFailure()) return;
  // The dialog closed by its title bar with the message still open: the
  // parameter window comes back and is activated.
  test::CloseByWindowSystem(num.get());
  ASSERT_FALSE(num->isVisible());
  ASSERT_TRUE(form->isVisible());
  EXPECT_TRUE(message->isVisible());
  ExpectAboveAndBeside(form.get());
  if (HasFatalFailure()) return;
  EXPECT_TRUE(form->isAncestorOf(QApplication::focusWidget()));
}

}  // namespace
