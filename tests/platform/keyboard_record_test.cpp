// The program's own record of where the keyboard is: the window activated,
// shown or given the keyboard last, whatever the window system says at one
// instant. An activation that answers the program's request after a newer
// window came is late and gives the keyboard to the newer window again. The
// window system's own answers are sent here by hand, in the order a slow
// window manager sends them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QApplicationStateChangeEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>

#include "platform/ui/keyboard_record.h"
#include "platform/ui/screen_fit.h"
#include "tests/support/window_test.h"

namespace keyboard_record_test {

struct Window {
  // `unanswered`: the platform never activates it, as a window manager that
  // refuses or loses every request.
  explicit Window(const char* name, bool unanswered = false) {
    widget.setObjectName(name);
    widget.setWindowFlag(Qt::WindowDoesNotAcceptFocus, unanswered);
    auto* layout = new QVBoxLayout(&widget);
    field = new QLineEdit(&widget);
    layout->addWidget(field);
    field->setFocus();
  }
  QWidget widget;
  QLineEdit* field;
};

// The window manager's answer: the window gets the keyboard.
void Activate(QWidget* window) {
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(window, &activate);
}

void ProgramState(Qt::ApplicationState state) {
  QApplicationStateChangeEvent change(state);
  QCoreApplication::sendEvent(qApp, &change);
}

std::string Named(const QWidget* w) { return w ? w->objectName().toStdString() : "(none)"; }

TEST(KeyboardRecord, TheWindowInUseIsTheProgramsOwnRecordNotTheWindowSystemsLateAnswers) {
  Window parameters("Parameters"), tester("Tester"), ram("RamFunction"), message("Message");
  ui::PassKeyboardThrough(&message.widget);
  const auto restore = [] { ProgramState(Qt::ApplicationActive); };

  parameters.widget.show();
  tester.widget.show();
  EXPECT_EQ(ui::WindowInUse(), &tester.widget) << "shown last, to take the keyboard";
  Activate(&parameters.widget);
  EXPECT_EQ(ui::WindowInUse(), &parameters.widget) << "the technician turned to it";
  EXPECT_EQ(ui::WindowInUse()->focusWidget(), parameters.field);

  // The strip hands the keyboard back to the parameter window just as a
  // command opens the RAM window; the answer to the hand-back comes last.
  ui::GiveKeyboardTo(&parameters.widget);
  ram.widget.show();
  Activate(&parameters.widget);
  EXPECT_EQ(ui::WindowInUse(), &ram.widget) << "a late answer took the keyboard from the window just opened";
  EXPECT_TRUE(ui::AwaitsKeyboard(&ram.widget)) << "the window just opened was not given the keyboard again";
  Activate(&ram.widget);
  EXPECT_FALSE(ui::AwaitsKeyboard(&ram.widget));

  // A window that only passes the keyboard through is never in use.
  message.widget.show();
  Activate(&message.widget);
  EXPECT_EQ(ui::WindowInUse(), &ram.widget);

  // The window in use closes: while the window manager hands the keyboard
  // on, the program still has it, and the newest window left is in use.
  ram.widget.hide();
  ProgramState(Qt::ApplicationInactive);
  EXPECT_TRUE(ui::ProgramHasKeyboard());
  EXPECT_EQ(ui::WindowInUse(), &parameters.widget) << Named(ui::WindowInUse());
  Activate(&parameters.widget);
  // The technician turns to another program.
  ProgramState(Qt::ApplicationActive);
  ProgramState(Qt::ApplicationInactive);
  EXPECT_FALSE(ui::ProgramHasKeyboard());
  restore();
  EXPECT_TRUE(ui::ProgramHasKeyboard());
}

// Every request for the keyboard ends. One for the window that holds it
// already is none (Qt reports no answer to it); one the window manager
// never answers ends at its bound, and the caller acts on where the
// keyboard really is; the technician's own click ends every one.
TEST(KeyboardRecord, EveryRequestForTheKeyboardEnds) {
  Window a("A", true), b("B", true);
  a.widget.show();
  test::Pump();
  QApplication::setActiveWindow(&a.widget);
  ASSERT_EQ(QApplication::activeWindow(), &a.widget);

  // Asked for the window that holds it: then B opens, and the technician
  // clicks into A, which keeps the keyboard.
  int unanswered = 0;
  ui::GiveKeyboardTo(&a.widget, [&] { ++unanswered; });
  EXPECT_FALSE(ui::AwaitsKeyboard(&a.widget)) << "a request no answer will ever end";
  b.widget.show();
  QTest::mouseClick(a.widget.windowHandle(), Qt::LeftButton, {}, a.field->geometry().center());
  Activate(&a.widget);
  EXPECT_EQ(ui::WindowInUse(), &a.widget) << "the keyboard was moved back to " << Named(ui::WindowInUse());
  EXPECT_FALSE(ui::AwaitsKeyboard(&b.widget));

  // A request the window manager never answers (no activation comes): it
  // ends, once, and the program that lost the keyboard no longer counts as
  // holding it.
  QApplication::setActiveWindow(nullptr);
  ui::GiveKeyboardTo(&b.widget, [&] { ++unanswered; });
  ASSERT_TRUE(ui::AwaitsKeyboard(&b.widget));
  ProgramState(Qt::ApplicationInactive);
  EXPECT_TRUE(ui::ProgramHasKeyboard()) << "while its request is pending";
  EXPECT_TRUE(test::WaitFor([&] { return unanswered > 0; })) << "the request never ended";
  EXPECT_FALSE(ui::AwaitsKeyboard(&b.widget));
  EXPECT_EQ(unanswered, 1);
  EXPECT_FALSE(ui::ProgramHasKeyboard()) << "an unanswered request kept the keyboard the program's";

  // The technician's click or key in a window of ours ends a pending
  // request: the caller does not act on it.
  struct Act {
    const char* what;
    std::function<void()> act;
  };
  const Act acts[] = {
      {"a click",
       [&] { QTest::mouseClick(b.widget.windowHandle(), Qt::LeftButton, {}, b.field->geometry().center()); }},
      {"a key", [&] { QTest::keyClick(b.widget.windowHandle(), Qt::Key_5); }},
  };
  for (const Act& act : acts) {
    SCOPED_TRACE(act.what);
    unanswered = 0;
    ui::GiveKeyboardTo(&a.widget, [&] { ++unanswered; });
    ASSERT_TRUE(ui::AwaitsKeyboard(&a.widget));
    act.act();
    EXPECT_FALSE(ui::AwaitsKeyboard(&a.widget)) << "the technician's own turn left the request pending";
  }
  ProgramState(Qt::ApplicationActive);
  test::Pump();
  EXPECT_EQ(unanswered, 0);
}

// Whether the window system shows the window, as the test below stands for it.
bool g_onScreen = true;
bool OnScreen(const QWidget*) { return g_onScreen; }

// A starved window manager puts a window on the screen seconds late, and
// cannot give it the keyboard before: a request for it waits for that, past
// the bound it has once the window is there, and then ends all the same.
TEST(KeyboardRecord, ARequestWaitsForItsWindowToComeOnTheScreen) {
  Window a("A", true);
  a.widget.show();
  test::Pump();
  QApplication::setActiveWindow(nullptr);
  struct Restore {
    ~Restore() {
      ui::SetShownSource(nullptr);
      g_onScreen = true;
    }
  } restore;
  ui::SetShownSource(&OnScreen);
  g_onScreen = false;
  int unanswered = 0;
  ui::GiveKeyboardTo(&a.widget, [&] { ++unanswered; });
  ASSERT_TRUE(ui::AwaitsKeyboard(&a.widget));
  // Longer than the request's bound (5 s).
  EXPECT_FALSE(test::WaitFor([&] { return unanswered > 0; }, std::chrono::seconds(7)))
      << "the request ended before its window came on the screen";
  EXPECT_TRUE(ui::AwaitsKeyboard(&a.widget));
  g_onScreen = true;
  EXPECT_TRUE(test::WaitFor([&] { return unanswered > 0; })) << "the request never ended";
  EXPECT_FALSE(ui::AwaitsKeyboard(&a.widget));
}

// The window system gives a window of ours the keyboard it asked for and Qt
// never reports it: the program learns it from the window system all the
// same, within the request's bound.
QWidget* g_focus = nullptr;
ui::FocusAnswer WindowSystemFocus() { return {true, g_focus}; }

TEST(KeyboardRecord, AnActivationQtNeverReportsIsLearntFromTheWindowSystem) {
  Window parameters("Parameters", true), tester("Tester", true);
  parameters.widget.show();
  tester.widget.show();
  // (The offscreen platform activates each window it shows.)
  test::Pump();
  QApplication::setActiveWindow(nullptr);
  ProgramState(Qt::ApplicationInactive);
  struct Restore {
    ~Restore() {
      ui::SetWindowSystemFocusSource(nullptr);
      g_focus = nullptr;
      ProgramState(Qt::ApplicationActive);
    }
  } restore;
  ui::SetWindowSystemFocusSource(&WindowSystemFocus);
  int unanswered = 0;
  ui::GiveKeyboardTo(&parameters.widget, [&] { ++unanswered; });
  g_focus = &parameters.widget;
  EXPECT_TRUE(test::WaitFor([&] { return !ui::AwaitsKeyboard(&parameters.widget); }));
  EXPECT_EQ(unanswered, 0) << "answered by the window system, not unanswered";
  EXPECT_TRUE(ui::ProgramHasKeyboard());
  EXPECT_EQ(ui::WindowWithKeyboard(), &parameters.widget);
  EXPECT_EQ(QApplication::activeWindow(), &parameters.widget) << "Qt was not told";
  EXPECT_EQ(ui::WindowInUse(), &parameters.widget);

  // Qt reports the keyboard lost while the window system has it in a window
  // of ours (its report of a loss come late, no request pending): the
  // program still has it, and Qt is told.
  QApplication::setActiveWindow(nullptr);
  ProgramState(Qt::ApplicationInactive);
  EXPECT_TRUE(test::WaitFor([] { return ui::ProgramHasKeyboard(); })) << "a late loss taken for the last word";
  EXPECT_EQ(QApplication::activeWindow(), &parameters.widget);

  // A request the window manager leaves unanswered while the window system
  // has the keyboard in another window of ours and Qt reports none: the
  // caller learns where it really is.
  QApplication::setActiveWindow(nullptr);
  const QWidget* really = nullptr;
  ui::GiveKeyboardTo(&tester.widget, [&] { really = ui::WindowWithKeyboard(); ++unanswered; });
  ASSERT_TRUE(ui::AwaitsKeyboard(&tester.widget));
  ASSERT_EQ(QApplication::activeWindow(), nullptr);
  EXPECT_TRUE(test::WaitFor([&] { return unanswered > 0; })) << "the request never ended";
  EXPECT_EQ(Named(really), "Parameters") << "the keyboard is where the window system has it";
}

// Given back, a control's text is selected when it really gets the
// keyboard, whatever came between, until the technician types or clicks
// into it.
TEST(KeyboardRecord, AControlGivenBackIsSelectedWhenItGetsTheKeyboard) {
  Window parameters("Parameters");
  parameters.widget.show();
  parameters.field->setText("150");
  ui::GiveKeyboardBack(parameters.field);
  EXPECT_EQ(parameters.field->selectedText(), "150");
  // Each activation, however Qt reports it, and whatever deselected the
  // text meanwhile (another control taking the selection, say).
  QFocusEvent in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
  for (const Qt::FocusReason reason : {Qt::ActiveWindowFocusReason, Qt::TabFocusReason, Qt::ActiveWindowFocusReason}) {
    parameters.field->deselect();
    QFocusEvent activated(QEvent::FocusIn, reason);
    QCoreApplication::sendEvent(parameters.field, &activated);
    EXPECT_EQ(parameters.field->selectedText(), "150") << "a 7 typed now would make 1507";
  }
  // Clicked into: the click places the cursor as usual, now and after.
  QFocusEvent click(QEvent::FocusIn, Qt::MouseFocusReason);
  parameters.field->deselect();
  QCoreApplication::sendEvent(parameters.field, &click);
  QCoreApplication::sendEvent(parameters.field, &in);
  EXPECT_EQ(parameters.field->selectedText(), "");

  // Given back again at once after the click: selected at its activation.
  ui::GiveKeyboardBack(parameters.field);
  parameters.field->deselect();
  QCoreApplication::sendEvent(parameters.field, &in);
  EXPECT_EQ(parameters.field->selectedText(), "150");

  // Typed into: what is typed stays, and the next activation adds to it.
  QTest::keyClick(parameters.field, Qt::Key_7);
  EXPECT_EQ(parameters.field->text(), "7");
  QCoreApplication::sendEvent(parameters.field, &in);
  QTest::keyClick(parameters.field, Qt::Key_5);
  EXPECT_EQ(parameters.field->text(), "75") << "the window's activation selected what the technician typed";
}

}  // namespace keyboard_record_test
