// A value the controller refuses, typed into the numeric dialog, on the
// program's 1024 x 768 screen: the refusal comes in the message window above
// the dialog and beside its field, which keeps the keyboard (the next value
// typed goes there), and a refusal still open when the dialog closes stays
// above the parameter window that comes back, off the cell in use, instead
// of being left open and unseen under it or taking its keyboard.

#include <QAbstractItemView>
#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QRect>
#include <QTest>
#include <QWindow>
#include <memory>
#include <string>
#include <vector>

#include "core/windows/form7.h"
#include "foundation/language_texts.h"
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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(message->windowHandle()));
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
    const QRect frame(message->frameGeometry().topLeft(),
                      message->size().grownBy(ui::FrameMarginsEstimate(message.get())));
    EXPECT_FALSE(frame.intersects(inUse)) << "the control in use is under the message";
    EXPECT_TRUE(QRect(0, 0, 1024, 768).contains(frame)) << "the message is off the screen";
  }

  std::unique_ptr<TForm7> message;
  std::unique_ptr<TParamForm> form;
  std::unique_ptr<TFormChangeNumValue> num;
};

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
