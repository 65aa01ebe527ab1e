// The message window through the window system: it blocks no window, yet
// while it is open it stays above the window that holds the keyboard (it is
// transient for it, which the window manager keeps it above), it follows the
// keyboard to the window that comes back when a dialog closes, and where it
// lies over the keyboard's window it takes the keyboard, so that Return or
// Escape dismiss it and the keyboard goes back to the control that had it.
// Keys go where the window system sends them: to the window that holds the
// keyboard, not to a window the test chooses.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QScopeGuard>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>

#include "core/windows/form7.h"
#include "platform/ui/modal_window.h"
#include "platform/ui/ui_handoff.h"
#include "platform/ui/window_aside.h"
#include "tests/support/saved_state.h"
#include "tests/support/window_test.h"

namespace {

using test::HoldsTheKeyboard;
using test::PressKey;

QWindow* TransientParentOf(QWidget* window) {
  return window->windowHandle() ? window->windowHandle()->transientParent() : nullptr;
}

// A window a technician types in: two fields, the keyboard in the second.
template <typename Window>
struct TypingWindow {
  explicit TypingWindow(const char* name) {
    window.setObjectName(name);
    auto* layout = new QVBoxLayout(&window);
    first = new QLineEdit(&window);
    second = new QLineEdit(&window);
    layout->addWidget(first);
    layout->addWidget(second);
    window.resize(360, 200);
    // Where windows open: in the middle of the screen, as the message does.
    QRect place(QPoint(0, 0), window.size());
    place.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    window.move(place.topLeft());
  }
  void ShowWithTheKeyboard() {
    window.show();
    window.activateWindow();
    second->setFocus();
  }
  Window window;
  QLineEdit* first;
  QLineEdit* second;
};

class MessageInSight : public ::testing::Test {
 protected:
  MessageInSight() {
    Form7 = &form;
    InstallMessageWindowSink();
  }
  ~MessageInSight() override {
    form.HideStatus();
    ui::SetMessageWindowSink(nullptr);
  }

  // The message window is shown over `keys` and holds the keyboard; the
  // key dismisses it and the keyboard is back in `keys`'s field.
  void ExpectTakenAndGivenBack(QWidget* keys, QLineEdit* field, Qt::Key dismiss) {
    ASSERT_TRUE(form.isVisible());
    EXPECT_EQ(TransientParentOf(&form), keys->windowHandle());
    EXPECT_TRUE(form.frameGeometry().intersects(keys->frameGeometry()));
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&form); })) << "the keyboard stayed under the message";
    EXPECT_EQ(QApplication::focusWidget(), form.cmdOK);
    PressKey(dismiss);
    EXPECT_FALSE(form.isVisible());
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(keys); })) << "the keyboard did not go back";
    EXPECT_EQ(QApplication::focusWidget(), field);
  }

  test::Saved<TForm7*> pointer_{Form7};
  TForm7 form;
};

// Every way a message comes while a window holds the keyboard, over every
// kind of window a technician types in: a function window, a dialog that
// blocks nothing, and a window that runs modally (the message is usable
// above it all the same).
TEST_F(MessageInSight, OverTheKeyboardsWindowItTakesTheKeyboardAndGivesItBack) {
  struct Message {
    const char* what;
    std::function<void(TForm7&, QWidget* keys)> show;
  };
  const Message messages[] = {
      {"an engine error", [](TForm7& f, QWidget*) { f.ShowError("Value of parameter written too high", "Error"); }},
      {"a report", [](TForm7&, QWidget*) { ui::ShowInMessageWindow("The parameter cache could not be written"); }},
      {"a window's own error", [](TForm7& f, QWidget* keys) { f.ShowErrorFor(keys, "There are errors ", "Input error"); }},
      {"a status with OK", [](TForm7& f, QWidget*) { f.ShowStatus("Working", "Corvan", 0); }},
  };
  TypingWindow<QWidget> function("FunctionWindow");
  TypingWindow<QDialog> dialog("Dialog");
  TypingWindow<QWidget> modal("ModalWindow");
  struct Keys {
    const char* what;
    QWidget* window;
    QLineEdit* field;
    std::function<void()> show;
  };
  const Keys windows[] = {
      {"function window", &function.window, function.second, [&] { function.ShowWithTheKeyboard(); }},
      {"dialog", &dialog.window, dialog.second, [&] { dialog.ShowWithTheKeyboard(); }},
      {"modal window", &modal.window, modal.second,
       [&] {
         ui::ShowModal(&modal.window);
         modal.second->setFocus();
       }},
  };
  for (const Keys& keys : windows) {
    keys.show();
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(keys.window); })) << keys.what;
    for (const Message& message : messages)
      for (const Qt::Key dismiss : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(std::string(message.what) + " over the " + keys.what +
                     (dismiss == Qt::Key_Return ? ", Return" : ", Escape"));
        message.show(form, keys.window);
        ExpectTakenAndGivenBack(keys.window, keys.field, dismiss);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(keys.window->isVisible());
      }
    keys.window->close();
    test::Pump();
  }
}

// The numeric dialog's way: the parameter window is set aside while its
// dialog is open and comes back, activated, when the dialog closes. A
// message shown over the dialog and not yet dismissed stays above the
// window that comes back, and holds the keyboard over it until dismissed.
TEST_F(MessageInSight, ItFollowsTheKeyboardToTheWindowThatComesBack) {
  TypingWindow<QWidget> parameters("ParameterWindow");
  parameters.window.setGeometry(0, 0, 792, 559);
  TypingWindow<QDialog> dialog("NumericDialog");
  struct BringBack : QObject {
    QWidget* window;
    explicit BringBack(QWidget* w) : window(w) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Hide) {
        window->show();
        window->activateWindow();
      }
      return false;
    }
  } bringBack(&parameters.window);
  dialog.window.installEventFilter(&bringBack);
  const auto closeAll = qScopeGuard([&] {
    dialog.window.removeEventFilter(&bringBack);
    dialog.window.close();
    parameters.window.close();
  });

  for (const bool dismissFirst : {true, false}) {
    SCOPED_TRACE(dismissFirst ? "dismissed before the dialog closes" : "open when the dialog closes");
    parameters.ShowWithTheKeyboard();
    dialog.ShowWithTheKeyboard();
    ui::SetAside(&parameters.window);
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&dialog.window); }));

    form.ShowError("Value of parameter written too high", "Error");
    if (dismissFirst) {
      ExpectTakenAndGivenBack(&dialog.window, dialog.second, Qt::Key_Return);
      if (HasFatalFailure()) return;
      PressKey(Qt::Key_Escape);  // now the dialog's: it closes
      EXPECT_FALSE(dialog.window.isVisible());
      ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&parameters.window); }));
      EXPECT_FALSE(form.isVisible());
      continue;
    }
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&form); }));
    // The dialog closed by its title bar, under the message.
    test::CloseByWindowSystem(&dialog.window);
    ASSERT_FALSE(dialog.window.isVisible());
    ASSERT_TRUE(parameters.window.isVisible());
    EXPECT_TRUE(form.isVisible()) << "the message went with the dialog unread";
    // Above the window that came back, and holding the keyboard over it.
    EXPECT_TRUE(test::WaitFor([&] { return TransientParentOf(&form) == parameters.window.windowHandle(); }))
        << "the message was left under the window that came back";
    ExpectTakenAndGivenBack(&parameters.window, parameters.second, Qt::Key_Escape);
  }
}

// A message that lies clear of the keyboard's window stands above it but
// leaves it the keyboard: typing goes on where the technician sees it.
TEST_F(MessageInSight, ClearOfTheKeyboardsWindowItLeavesTheKeyboardThere) {
  TypingWindow<QWidget> corner("CornerWindow");
  corner.window.resize(150, 80);
  corner.window.move(0, 0);
  corner.ShowWithTheKeyboard();
  ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&corner.window); }));

  form.ShowError("Value of parameter written too high", "Error");
  ASSERT_FALSE(form.frameGeometry().intersects(corner.window.frameGeometry()));
  EXPECT_EQ(TransientParentOf(&form), corner.window.windowHandle());
  test::Pump();
  EXPECT_TRUE(HoldsTheKeyboard(&corner.window));
  PressKey(Qt::Key_A);
  EXPECT_EQ(corner.second->text(), "a");
  EXPECT_TRUE(form.isVisible());
  // Dismissed by the mouse, it takes nothing from the window that has the keyboard.
  test::ClickOn(form.cmdOK);
  EXPECT_FALSE(form.isVisible());
  test::Pump();
  EXPECT_TRUE(HoldsTheKeyboard(&corner.window));
  corner.window.close();
}

// A status that may not be closed ("Finalizing File...") could not be
// dismissed by a key: it leaves the keyboard where it is.
TEST_F(MessageInSight, AStatusThatMayNotBeClosedLeavesTheKeyboard) {
  TypingWindow<QDialog> dialog("CommentDialog");
  dialog.ShowWithTheKeyboard();
  ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&dialog.window); }));
  form.ShowStatus("Finalizing File...", "Please Wait", 1);
  ASSERT_TRUE(form.isVisible());
  test::Pump();
  EXPECT_TRUE(HoldsTheKeyboard(&dialog.window));
  PressKey(Qt::Key_A);
  EXPECT_EQ(dialog.second->text(), "a");
  EXPECT_TRUE(form.isVisible());
  form.HideStatus();
  test::Pump();
  EXPECT_TRUE(HoldsTheKeyboard(&dialog.window));
  dialog.window.close();
}

}  // namespace
