// A value the controller refuses, typed into the numeric dialog, on the
// program's 1024 x 768 screen: the refusal comes in the message window over
// the dialog, which then holds the keyboard (Return or Escape dismiss it and
// the keyboard goes back to the dialog's field), and a refusal still open
// when the dialog closes stays above the parameter window that comes back
// instead of being left open and unseen under it.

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

  // Opens the numeric dialog on CREEP SPEED, types 60 and clicks Ok; the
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
    test::ClickOn(num->OkParam);
    ASSERT_TRUE(Drive([&] { return OperationDone() && message->isVisible(); }));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Value of parameter written too high", 0), 0u) << messages[0];
    EXPECT_EQ(Record(0).Value, 8u);  // read back
  }

  // The message over `keys` holds the keyboard; `dismiss` sends it away and
  // the keyboard goes back to the control of `keys` that had it.
  void ExpectOverAndDismissed(QWidget* keys, Qt::Key dismiss) {
    ASSERT_TRUE(message->isVisible());
    QWidget* field = keys->focusWidget();
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(test::WaitFor([&] { return message->windowHandle()->transientParent() == keys->windowHandle(); }))
        << "the message is not kept above " << keys->objectName().toStdString();
    EXPECT_TRUE(message->frameGeometry().intersects(keys->frameGeometry()));
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(message.get()); }))
        << "the keyboard stayed in " << keys->objectName().toStdString() << " under the message";
    PressKey(dismiss);
    EXPECT_FALSE(message->isVisible());
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(keys); }));
    EXPECT_EQ(QApplication::focusWidget(), field);
  }

  std::unique_ptr<TForm7> message;
  std::unique_ptr<TParamForm> form;
  std::unique_ptr<TFormChangeNumValue> num;
};

TEST_F(RefusalInSight, TheRefusalTakesTheKeyboardOverTheDialogAndGivesItBack) {
  Connect(Params());
  form->show();
  test::Click(form.get(), "ChPc");
  ASSERT_TRUE(Received());
  for (const Qt::Key dismiss : {Qt::Key_Return, Qt::Key_Escape}) {
    SCOPED_TRACE(dismiss == Qt::Key_Return ? "Return" : "Escape");
    TypeTooHigh();
    if (HasFatalFailure()) return;
    ExpectOverAndDismissed(num.get(), dismiss);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(num->isVisible());
  }
  num->close();
}

TEST_F(RefusalInSight, ARefusalOpenWhenTheDialogClosesStaysAboveTheParameterWindow) {
  Connect(Params());
  form->show();
  test::Click(form.get(), "ChPc");
  ASSERT_TRUE(Received());
  TypeTooHigh();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(message.get()); }));
  // The dialog closed by its title bar with the message still open: the
  // parameter window comes back and is activated.
  test::CloseByWindowSystem(num.get());
  ASSERT_FALSE(num->isVisible());
  ASSERT_TRUE(form->isVisible());
  EXPECT_TRUE(message->isVisible());
  ExpectOverAndDismissed(form.get(), Qt::Key_Return);
}

}  // namespace
