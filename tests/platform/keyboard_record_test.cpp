// The program's own record of where the keyboard is: the window activated,
// shown or given the keyboard last, whatever the window system says at one
// instant. An activation that answers the program's request after a newer
// window came is late and gives the keyboard to the newer window again. The
// window system's own answers are sent here by hand, in the order a slow
// window manager sends them.

#include <gtest/gtest.h>

#include <QApplicationStateChangeEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <string>

#include "platform/ui/keyboard_record.h"

namespace keyboard_record_test {

struct Window {
  explicit Window(const char* name) {
    widget.setObjectName(name);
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
}

}  // namespace keyboard_record_test
