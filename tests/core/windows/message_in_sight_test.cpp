// The message window through the window system: it blocks no window and
// leaves the keyboard where the technician put it. It appears where it does
// not cover the control that holds the keyboard; only where no place leaves
// that control in sight does it take the keyboard, and Return or Escape then
// give it back to the control, its text selected. Once the technician turns
// to another window it never takes the keyboard back, and while open it
// stays above the window that holds the keyboard (transient for it, which the
// window manager keeps it above). Keys go where the window system sends
// them: to the window that holds the keyboard, not to a window the test
// chooses.

#include <gtest/gtest.h>

#include <QApplication>
#include <QApplicationStateChangeEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QScopeGuard>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#ifdef CORVAN_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#endif

#include "core/windows/form7.h"
#include "platform/ui/keyboard_record.h"
#include "platform/ui/modal_window.h"
#include "platform/ui/screen_fit.h"
#include "platform/ui/ui_handoff.h"
#include "platform/ui/window_aside.h"
#include "platform/ui/x11_connection.h"
#include "tests/support/saved_state.h"
#include "tests/support/window_test.h"

namespace {

using test::HoldsTheKeyboard;

QWindow* TransientParentOf(QWidget* window) {
  return window->windowHandle() ? window->windowHandle()->transientParent() : nullptr;
}

QRect OnScreen(const QWidget* control) { return {control->mapToGlobal(QPoint(0, 0)), control->size()}; }

std::string Describe(const QRect& r) {
  return std::to_string(r.left()) + "," + std::to_string(r.top()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// The message's frame: before the window manager has framed it, the window
// alone. By the decorations its native window has: Qt's frameGeometry()
// keeps those of the window's last move or resize, none for a message moved
// before the window manager framed it around its inside.
QRect FrameOf(const QWidget* window) {
  const QWindow* handle = window->windowHandle();
  const QMargins m = handle != nullptr ? handle->frameMargins() : QMargins();
  return {window->geometry().topLeft() - QPoint(m.left(), m.top()),
          window->size().grownBy(ui::FrameMarginsEstimate(window))};
}

// A window a technician types in: two fields, the keyboard in the second.
// Placed in the middle of the screen, where the message appears too, so the
// message meets the window; `filled`: the field fills nearly the whole
// screen, so no place on it leaves the field in sight.
template <typename Window>
struct TypingWindow {
  explicit TypingWindow(const char* name, bool filled = false) {
    window.setObjectName(name);
    auto* layout = new QVBoxLayout(&window);
    first = new QLineEdit(&window);
    second = new QLineEdit(&window);
    first->setObjectName("first");
    second->setObjectName("second");
    layout->addWidget(first);
    layout->addWidget(second);
    const QRect area = ui::ScreenArea(nullptr);
    if (filled) second->setMinimumSize(area.width() - 120, area.height() - 160);
    window.resize(filled ? area.size() - QSize(60, 90) : QSize(360, 200));
    QRect place(QPoint(0, 0), window.size());
    place.moveCenter(area.center());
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

// What the window manager and a click do when the technician clicks into
// `field` of another window.
void ClickInto(QLineEdit* field) {
  field->window()->activateWindow();
  ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(field->window()); }));
  test::ClickOn(field);
  ASSERT_EQ(QApplication::focusWidget(), field);
}

// Where the window system sends keys: the window with Qt's keyboard focus,
// else the window Qt counts active, as the keyboard record tells Qt where
// the window system has the keyboard after Qt lost track of it (Qt's focus
// window stays empty then).
QWindow* KeysWindow() {
  if (QWindow* focus = QGuiApplication::focusWindow()) return focus;
  QWidget* active = QApplication::activeWindow();
  return active != nullptr ? active->windowHandle() : nullptr;
}

// A key pressed and released where the window system sends it.
void PressKey(Qt::Key key) {
  QWindow* keys = KeysWindow();
  ASSERT_NE(keys, nullptr) << "no window holds the keyboard";
  QTest::keyClick(keys, key);
}

// A key held down from before, as the X server sends its repeats on a
// loaded machine, to the window that holds the keyboard: each repeat a
// release and a press stamped with one time, with the key's scan code, which
// Qt had no time to mark as a repeat; then the key's release.
void HeldKeyRepeats(Qt::Key key, const QString& text, std::uint32_t scanCode) {
  static std::uint64_t time = 7000000;
  time += 10000;
  const auto send = [&](QEvent::Type type) {
    QWindow* keys = KeysWindow();
    ASSERT_NE(keys, nullptr) << "no window holds the keyboard";
    QKeyEvent event(type, key, Qt::NoModifier, scanCode, 0, 0, text);
    event.setTimestamp(time);
    QCoreApplication::sendEvent(keys, &event);
  };
  for (int repeat = 0; repeat < 3; ++repeat, time += 40) {
    send(QEvent::KeyRelease);
    send(QEvent::KeyPress);
  }
  send(QEvent::KeyRelease);
}

// The keys of `text`, one at a time, each where the window system sends it.
void Type(const std::string& text) {
  for (const char c : text) {
    QWindow* keys = KeysWindow();
    ASSERT_NE(keys, nullptr) << "no window holds the keyboard";
    QTest::keyClick(keys, c);
  }
}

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

  // The message has appeared, the window system has it on the screen, and
  // what the platform did as it appeared has been answered.
  void ExpectShown() {
    ASSERT_TRUE(form.isVisible());
    ASSERT_TRUE(test::WaitFor([&] { return form.windowHandle()->isExposed(); }))
        << "the message never came on the screen";
    test::Pump();
  }

  // The message is open above `keys` and leaves the field in use in sight
  // and holding the keyboard: typed keys reach it. `clearOfTheWindow`: the
  // screen has room beside the whole window, where the message lies then,
  // clear of its buttons too.
  void ExpectBesideTheField(QWidget* keys, QLineEdit* field, const std::string& typed, bool clearOfTheWindow = false) {
    ExpectShown();
    if (HasFatalFailure()) return;
    EXPECT_EQ(TransientParentOf(&form), keys->windowHandle()) << "the message is not kept above the window";
    // Where the window manager has it, once it has answered the move.
    EXPECT_TRUE(test::WaitFor([&] { return !FrameOf(&form).intersects(OnScreen(field)); }))
        << "the field in use is under the message";
    if (clearOfTheWindow)
      EXPECT_TRUE(test::WaitFor([&] { return !FrameOf(&form).intersects(FrameOf(keys)) && ui::MovesPending() == 0; }))
          << "the message " << Describe(FrameOf(&form)) << " lies over the window in use " << Describe(FrameOf(keys));
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(keys); })) << "the message kept the keyboard";
    const std::string before = field->text().toStdString();
    Type(typed);
    EXPECT_EQ(field->text().toStdString(), before + typed) << "keys typed into the field went elsewhere";
    EXPECT_TRUE(HoldsTheKeyboard(keys));
    EXPECT_TRUE(form.isVisible());
  }

  // The message is shown over `keys`'s field and holds the keyboard; the
  // key dismisses it and the keyboard is back in the field, its text
  // selected.
  void ExpectTakenAndGivenBack(QWidget* keys, QLineEdit* field, Qt::Key dismiss) {
    ExpectShown();
    if (HasFatalFailure()) return;
    EXPECT_EQ(TransientParentOf(&form), keys->windowHandle());
    EXPECT_TRUE(FrameOf(&form).intersects(OnScreen(field)));
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&form); })) << "the field is under the message";
    EXPECT_EQ(QApplication::focusWidget(), form.cmdOK);
    PressKey(dismiss);
    EXPECT_FALSE(form.isVisible());
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(keys); })) << "the keyboard did not go back";
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(field->selectedText(), field->text()) << "the next value typed would be added to the field's";
  }

  test::Saved<TForm7*> pointer_{Form7};
  TForm7 form;
};

// Every way a message comes, and a message already open that gets a new
// text (a repeat, another error, a status): the technician goes on typing
// into the field in sight, key by key, and every key reaches it.
TEST_F(MessageInSight, KeysTypedIntoAFieldInSightReachIt) {
  TypingWindow<QDialog> dialog("Dialog");
  dialog.ShowWithTheKeyboard();
  ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&dialog.window); }));
  struct Message {
    const char* what;
    std::function<void()> show;
  };
  const Message messages[] = {
      {"an engine error", [&] { form.ShowError("Value of parameter written too high", "Error"); }},
      {"the same error again", [&] { form.ShowError("Value of parameter written too high", "Error"); }},
      {"a report", [] { ui::ShowInMessageWindow("The parameter cache could not be written"); }},
      {"a window's own error", [&] { form.ShowErrorFor(&dialog.window, "There are errors ", "Input error"); }},
      {"a status with OK", [&] { form.ShowStatus("Working", "Corvan", 0); }},
      {"a status that may not be closed", [&] { form.ShowStatus("Finalizing File...", "Please Wait", 1); }},
  };
  for (const bool open : {false, true}) {
    for (const Message& message : messages) {
      SCOPED_TRACE(std::string(message.what) + (open ? " in the open message" : ", the message appearing"));
      // Hidden and shown again at once, as the program does.
      if (!open) form.HideStatus();
      message.show();
      ExpectBesideTheField(&dialog.window, dialog.second, "12", true);
      if (HasFatalFailure()) return;
    }
  }
  // Five errors raised while typing take no key.
  form.HideStatus();
  dialog.second->clear();
  for (const char* error : {"SDO abort 1", "SDO abort 2", "SDO abort 3", "SDO abort 4", "SDO abort 5"}) {
    form.ShowError(error, "Error");
    Type("7");
  }
  EXPECT_EQ(dialog.second->text(), "77777");
  EXPECT_TRUE(HoldsTheKeyboard(&dialog.window));
  dialog.window.close();
}

// Whether the message shown again after a hide is on the screen: a new
// native window has been exposed, or the one it had has left the screen
// (the hide answered) and come back. Qt reports a window hidden and shown
// again as exposed until the window system's unmapping reaches it.
class ShownAgain : public QObject {
 public:
  explicit ShownAgain(QWidget* window) : window_(window), before_(window->windowHandle()) {
    if (before_) before_->installEventFilter(this);
  }
  bool OnTheScreen() const {
    const QWindow* now = window_->windowHandle();
    return window_->isVisible() && now != nullptr && now->isExposed() && (now != before_ || left_);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == before_ && event->type() == QEvent::Expose && !before_->isExposed()) left_ = true;
    return false;
  }

 private:
  QWidget* window_;
  QPointer<QWindow> before_;
  bool left_ = false;
};

// A message hidden and shown again at once (the status of a read hidden and
// the error that ends it, in one pass of the event loop) comes on the
// screen every time, though the window manager may not have answered the
// hide yet: the technician never misses it.
TEST_F(MessageInSight, AMessageHiddenAndShownAgainAtOnceComesOnTheScreen) {
  TypingWindow<QDialog> dialog("Dialog");
  dialog.ShowWithTheKeyboard();
  ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&dialog.window); }));
  const auto closeAll = qScopeGuard([&] {
    form.HideStatus();
    dialog.window.close();
  });
  form.ShowStatus("Reading parameters", "Please Wait", 1);
  ExpectShown();
  if (HasFatalFailure()) return;
  struct Swap {
    const char* what;
    std::function<void()> show;
  };
  const Swap swaps[] = {
      {"the status hidden, an error", [&] { form.ShowError("Parameter not read", "Error"); }},
      {"the error dismissed, a status", [&] { form.ShowStatus("Reading parameters", "Please Wait", 1); }},
  };
  for (int round = 1; round <= 12; ++round)
    for (const Swap& swap : swaps) {
      SCOPED_TRACE(std::string(swap.what) + ", round " + std::to_string(round));
      const ShownAgain shown(&form);
      form.HideStatus();
      swap.show();
      ASSERT_TRUE(test::WaitFor([&] { return shown.OnTheScreen(); })) << "the message never came on the screen";
      // Beside the field, which keeps the keyboard.
      EXPECT_TRUE(test::WaitFor([&] { return !FrameOf(&form).intersects(OnScreen(dialog.second)); }));
      ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&dialog.window); }));
    }
}

// Where no place on the screen leaves the field in use in sight, the
// message takes the keyboard over it, in every kind of window a technician
// types in (a function window, a dialog that blocks nothing, a window that
// runs modally), and Return or Escape give it back.
TEST_F(MessageInSight, OverTheFieldInUseItTakesTheKeyboardAndGivesItBackSelected) {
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
  TypingWindow<QWidget> function("FunctionWindow", true);
  TypingWindow<QDialog> dialog("Dialog", true);
  TypingWindow<QWidget> modal("ModalWindow", true);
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
        keys.field->setText("150");
        keys.field->deselect();
        message.show(form, keys.window);
        ExpectTakenAndGivenBack(keys.window, keys.field, dismiss);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(keys.window->isVisible());
        // The next value replaces the one shown.
        Type("7");
        EXPECT_EQ(keys.field->text(), "7");
      }
    keys.window->close();
    test::Pump();
  }
}

// The message took the keyboard; the technician clicks into another window
// (or a dialog opens). The keyboard stays there: a new text in the message,
// another error, its dismissal by the mouse take nothing. The message stays
// above that window, off its field.
TEST_F(MessageInSight, OnceTheTechnicianTurnsToAnotherWindowTheKeyboardStaysThere) {
  TypingWindow<QWidget> covered("CoveredWindow", true);
  covered.ShowWithTheKeyboard();
  ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&covered.window); }));
  TypingWindow<QDialog> beside("ParameterWindow");
  const auto closeAll = qScopeGuard([&] {
    beside.window.close();
    covered.window.close();
  });

  for (const bool byClick : {true, false}) {
    SCOPED_TRACE(byClick ? "a click into a window beside it" : "a dialog opened");
    form.ShowError("Value of parameter written too low", "Error");
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&form); }));
    beside.window.show();
    if (byClick)
      ClickInto(beside.second);
    else
      beside.ShowWithTheKeyboard();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&beside.window); }));
    beside.second->clear();
    // Above the window turned to, and off its field.
    EXPECT_TRUE(test::WaitFor([&] { return TransientParentOf(&form) == beside.window.windowHandle(); }));
    EXPECT_TRUE(test::WaitFor([&] { return !FrameOf(&form).intersects(OnScreen(beside.second)); }));
    ExpectBesideTheField(&beside.window, beside.second, "12");
    form.ShowError("Value of parameter written too low", "Error");
    form.ShowError("Parameter not written", "Error");
    ExpectBesideTheField(&beside.window, beside.second, "3");
    EXPECT_EQ(beside.second->text(), "123");
    // Dismissed by the mouse, it leaves the keyboard where it is.
    test::ClickOn(form.cmdOK);
    EXPECT_FALSE(form.isVisible());
    test::Pump();
    EXPECT_TRUE(HoldsTheKeyboard(&beside.window));
    Type("4");
    EXPECT_EQ(beside.second->text(), "1234");
    beside.window.hide();
    covered.ShowWithTheKeyboard();
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&covered.window); }));
  }
}

// A status that may not be closed ("Finalizing File..." of a save) never
// takes the keyboard, gives it back when it replaces a message that held
// it, stays above the window that holds the keyboard and cannot be
// dismissed by any key, click or the window manager until it is hidden.
TEST_F(MessageInSight, AStatusThatMayNotBeClosedNeverTakesTheKeyboard) {
  TypingWindow<QDialog> covered("CommentDialog", true);
  covered.ShowWithTheKeyboard();
  ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&covered.window); }));

  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing a message that held the keyboard" : "appearing over the field");
    covered.second->setText("Parameters of truck 12");
    covered.second->deselect();
    if (replacing) {
      form.ShowError("Value of parameter written too high", "Error");
      ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&form); }));
    }
    form.ShowStatus("Finalizing File...", "Please Wait", 1);
    ExpectShown();
    if (HasFatalFailure()) return;
    EXPECT_FALSE(form.cmdOK->isVisible());
    EXPECT_EQ(TransientParentOf(&form), covered.window.windowHandle());
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&covered.window); }))
        << "the keyboard stayed with a status no key can dismiss";
    EXPECT_EQ(QApplication::focusWidget(), covered.second);

    // No key, click or close box dismisses it.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Space})
      test::PressKeyIn(&form, key);
    test::ClickOn(form.cmdOK);
    test::CloseByWindowSystem(&form);
    form.close();
    test::Pump();
    EXPECT_TRUE(form.isVisible()) << "the status went while the save goes on";
    form.HideStatus();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&covered.window); }));
  }

  // It follows the keyboard to the window the technician turns to.
  TypingWindow<QDialog> other("OtherWindow");
  form.ShowStatus("Finalizing File...", "Please Wait", 1);
  ExpectShown();
  ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&covered.window); }));
  other.ShowWithTheKeyboard();
  ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&other.window); }));
  EXPECT_TRUE(test::WaitFor([&] { return TransientParentOf(&form) == other.window.windowHandle(); }))
      << "the status was left behind the window the keyboard went to";
  form.HideStatus();
  other.window.close();
  covered.window.close();
}

// A key held down from before the message took the keyboard (the Return
// that wrote the value the message refuses) repeats into the message: its
// repeats dismiss nothing, nor does the release of a Space pressed before.
// A key pressed anew does.
TEST_F(MessageInSight, AKeyHeldDownFromBeforeDoesNotDismissIt) {
  TypingWindow<QWidget> covered("ParameterWindow", true);
  covered.ShowWithTheKeyboard();
  ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&covered.window); }));
  // With the X server's key codes.
  struct Held {
    Qt::Key key;
    const char* text;
    std::uint32_t scanCode;
  };
  for (const Held held : {Held{Qt::Key_Return, "\r", 36}, Held{Qt::Key_Enter, "\r", 104},
                          Held{Qt::Key_Escape, "\x1b", 9}, Held{Qt::Key_Space, " ", 65}}) {
    SCOPED_TRACE(held.text);
    form.ShowError("Value of parameter written too low", "Error");
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&form); }));
    HeldKeyRepeats(held.key, held.text, held.scanCode);
    test::Pump();
    EXPECT_TRUE(form.isVisible()) << "a key held from before dismissed the message unread";
    ExpectTakenAndGivenBack(&covered.window, covered.second, Qt::Key_Return);
    if (HasFatalFailure()) return;
  }
  covered.window.close();
}

// The message asks for the keyboard in the same turn as the window in use
// was handed it (the keyboard given back to it a moment before): the window
// manager's answer to that earlier request, coming while the message waits
// for its own, is not the technician turning to the window. Dismissed, the
// message gives the keyboard back to the control, its text selected: a 7
// typed then replaces the 150, never makes 1507.
TEST_F(MessageInSight, AnEarlierAnswerWhileItWaitsForTheKeyboardKeepsTheControl) {
  TypingWindow<QWidget> covered("ParameterWindow", true);
  TypingWindow<QDialog> other("OtherWindow");
  const auto closeAll = qScopeGuard([&] {
    form.HideStatus();
    other.window.close();
    covered.window.close();
  });
  covered.ShowWithTheKeyboard();
  ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&covered.window); }));
  other.ShowWithTheKeyboard();
  ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&other.window); }));
  covered.second->setText("150");
  covered.second->deselect();
  ui::GiveKeyboardTo(&covered.window);
  form.ShowError("Value of parameter written too high", "Error");
  ExpectTakenAndGivenBack(&covered.window, covered.second, Qt::Key_Return);
  if (HasFatalFailure()) return;
  Type("7");
  EXPECT_EQ(covered.second->text(), "7");
}

// A window manager that frames a window as it maps it may take the place
// asked for as the window's own where it was meant as its frame's (which of
// the two it does can depend on how soon it gets to the window): the
// message would lie a title bar's height off, over the control it was
// placed clear of. Resting its decorations away from where it was meant, it
// is moved there again; moved any other distance, it is left where it is.
TEST_F(MessageInSight, PlacedByItsFrameItEndsWhereItWasMeantToBe) {
  TypingWindow<QDialog> dialog("Dialog");
  dialog.ShowWithTheKeyboard();
  ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&dialog.window); }));
  const auto closeAll = qScopeGuard([&] {
    form.HideStatus();
    dialog.window.close();
  });
  form.ShowError("Value of parameter written too high", "Error");
  ExpectShown();
  if (HasFatalFailure()) return;
  const auto framed = [&] { return form.frameGeometry() != form.geometry() && ui::MovesPending() == 0; };
  // A window manager frames it however late it gets round to it; a platform
  // without one frames it at once or never.
  if (QGuiApplication::platformName() == "xcb")
    ASSERT_TRUE(test::WaitFor(framed)) << "the message not framed and at rest in time";
  else if (!test::WaitFor(framed, std::chrono::seconds(2)))
    GTEST_SKIP() << "no window manager frames the windows here";
  const QPoint title = form.geometry().topLeft() - form.frameGeometry().topLeft();
  const QPoint meant = form.frameGeometry().topLeft() - QPoint(0, 40);

  // What such a window manager does with the place asked for.
  ui::MoveFrameTo(&form, meant);
  form.move(meant + title);
  EXPECT_TRUE(test::WaitFor([&] { return form.frameGeometry().topLeft() == meant && ui::MovesPending() == 0; }))
      << "left a title bar's height off";

  // Another distance: the technician's own move.
  ui::MoveFrameTo(&form, meant);
  const QPoint dragged = meant + QPoint(30, 50);
  form.move(dragged);
  ASSERT_TRUE(test::WaitFor([&] { return form.frameGeometry().topLeft() == dragged && ui::MovesPending() == 0; }));
  test::Pump();
  EXPECT_EQ(form.frameGeometry().topLeft(), dragged) << "moved back from where it was put";
}

// The numeric dialog's way: the parameter window is set aside while its
// dialog is open and comes back, activated, when the dialog closes. A
// message still open then stays above the window that comes back, and
// leaves it the keyboard.
TEST_F(MessageInSight, ItStaysAboveTheWindowThatComesBackAndLeavesItTheKeyboard) {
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

  parameters.ShowWithTheKeyboard();
  dialog.ShowWithTheKeyboard();
  ui::SetAside(&parameters.window);
  ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&dialog.window); }));
  form.ShowError("Value of parameter written too high", "Error");
  ExpectBesideTheField(&dialog.window, dialog.second, "6");
  if (HasFatalFailure()) return;
  // The dialog closed by its title bar, beside the message.
  test::CloseByWindowSystem(&dialog.window);
  ASSERT_FALSE(dialog.window.isVisible());
  ASSERT_TRUE(parameters.window.isVisible());
  EXPECT_TRUE(form.isVisible()) << "the message went with the dialog unread";
  ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&parameters.window); }));
  EXPECT_TRUE(test::WaitFor([&] { return TransientParentOf(&form) == parameters.window.windowHandle(); }))
      << "the message was left under the window that came back";
  // Whichever field the window gives the keyboard to as it comes back.
  auto* inUse = qobject_cast<QLineEdit*>(parameters.window.focusWidget());
  ASSERT_NE(inUse, nullptr);
  EXPECT_TRUE(test::WaitFor([&] { return !FrameOf(&form).intersects(OnScreen(inUse)); }));
  ExpectBesideTheField(&parameters.window, inUse, "8");
  if (HasFatalFailure()) return;
  // The keyboard moved to a field under the message: the message moves off it.
  QLineEdit* other = inUse == parameters.first ? parameters.second : parameters.first;
  form.move(OnScreen(other).topLeft());
  ASSERT_TRUE(FrameOf(&form).intersects(OnScreen(other)));
  other->setFocus(Qt::TabFocusReason);
  EXPECT_FALSE(FrameOf(&form).intersects(OnScreen(other)));
  ExpectBesideTheField(&parameters.window, other, "9");
}

#ifdef CORVAN_HAVE_XCB
// Another program on the X server, on a connection of its own, with a window
// of its own: it takes the keyboard there and gives it to a window it names,
// as a program may.
class AnotherProgram {
 public:
  AnotherProgram() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_) != 0) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(c_, window_);
    xcb_flush(c_);
  }
  ~AnotherProgram() {
    if (window_ != XCB_NONE) xcb_destroy_window(c_, window_);
    xcb_disconnect(c_);
  }
  AnotherProgram(const AnotherProgram&) = delete;
  AnotherProgram& operator=(const AnotherProgram&) = delete;

  // Once the window manager has put its window on the screen.
  bool TakeKeyboard() {
    if (window_ == XCB_NONE || !test::WaitFor([&] { return Viewable(); })) return false;
    Focus(window_);
    return test::WaitFor([&] { return HoldsKeyboard(); });
  }
  void GiveKeyboardTo(const QWidget* window) { Focus(ui::NativeWindowOf(window)); }
  bool HoldsKeyboard() {
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
    const bool holds = reply != nullptr && reply->focus == window_;
    std::free(reply);
    return holds;
  }

 private:
  bool Viewable() {
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window_), nullptr);
    const bool viewable = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
  }
  void Focus(xcb_window_t window) {
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    xcb_flush(c_);
  }

  xcb_connection_t* c_;
  xcb_window_t window_ = XCB_NONE;
};
#endif

// The keyboard in another program, which then gives it back to the covered
// window, as the message appears or while it holds the keyboard: the
// message takes nothing from the other program, and asks for the keyboard
// once it is back in the covered window, where keys would go in blind.
// Under a window manager only: offscreen, no other program holds the
// keyboard.
TEST_F(MessageInSight, TheKeyboardBackFromAnotherProgramItAsksAgain) {
#ifdef CORVAN_HAVE_XCB
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no X server with other programs on it";
  TypingWindow<QWidget> covered("CoveredWindow", true);
  const auto closeAll = qScopeGuard([&] {
    form.HideStatus();
    covered.window.close();
  });
  covered.ShowWithTheKeyboard();
  for (const bool holding : {false, true}) {
    SCOPED_TRACE(holding ? "taken from the message" : "in the other program as the message appears");
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&covered.window); }));
    covered.second->setText("150");
    covered.second->deselect();
    if (holding) {
      form.ShowError("Value of parameter written too high", "Error");
      ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&form); }));
    }
    AnotherProgram other;
    ASSERT_TRUE(other.TakeKeyboard()) << "the other program never got the keyboard";
    ASSERT_TRUE(test::WaitFor([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }));
    if (!holding) {
      form.ShowError("Value of parameter written too high", "Error");
      ExpectShown();
      if (HasFatalFailure()) return;
      EXPECT_FALSE(ui::AwaitsKeyboard(&form)) << "asked for the keyboard another program holds";
      EXPECT_TRUE(other.HoldsKeyboard());
    }
    other.GiveKeyboardTo(&covered.window);
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&form); }))
        << "the field under the message holds the keyboard";
    PressKey(Qt::Key_Return);
    EXPECT_FALSE(form.isVisible());
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&covered.window); }));
    EXPECT_EQ(covered.second->selectedText(), "150");
  }
#else
  GTEST_SKIP() << "built without the X client library";
#endif
}

#ifdef CORVAN_HAVE_XCB
// The window's frame as the X server has it, asked on a connection of the
// test's own: the window manager's window around it, just below the root;
// nothing while the window manager has let go of it (its own parent is the
// root).
std::optional<QRect> ServerFrameOf(xcb_connection_t* c, const QWidget* window) {
  xcb_window_t id = ui::NativeWindowOf(window);
  xcb_window_t frame = XCB_NONE;
  // Bounded: a window manager nests its frame a few windows deep.
  for (int depth = 0; depth < 8; ++depth) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr);
    if (tree == nullptr) return std::nullopt;
    const bool top = tree->parent == tree->root;
    const xcb_window_t parent = tree->parent;
    std::free(tree);
    if (top) break;
    frame = id = parent;
  }
  if (frame == XCB_NONE) return std::nullopt;
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, frame), nullptr);
  if (geometry == nullptr) return std::nullopt;
  const int border = geometry->border_width;
  const QRect placed(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
  std::free(geometry);
  return placed;
}
#endif

// Hidden and shown again at once, the message comes back by its inside,
// moved where its frame goes, and the window manager frames it around it
// with no move that Qt reports (Qt's own frame of the window can stay
// without decorations then, seen now and then): the message still knows
// the frame it has, by which it keeps clear of the control in use. Alone on
// the screen, with no other window's decorations to go by. Under a window
// manager only.
TEST_F(MessageInSight, ShownAgainItKnowsTheFrameTheWindowManagerGaveIt) {
#ifdef CORVAN_HAVE_XCB
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no window manager frames the windows here";
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const auto disconnect = qScopeGuard([c] { xcb_disconnect(c); });
  ASSERT_EQ(xcb_connection_has_error(c), 0) << "no connection to the X server";
  const auto serverFrame = [&] { return ServerFrameOf(c, &form); };
  // Rounds: the window manager frames it before Qt sees the move in most.
  for (int round = 1; round <= 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    form.ShowError("Parameter not read", "Error");
    ExpectShown();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(test::WaitFor([&] { return serverFrame().has_value() && ui::MovesPending() == 0; })) << "never framed";
    EXPECT_TRUE(test::WaitFor([&] { return ui::FrameOf(&form) == serverFrame(); }))
        << "judged by " << Describe(ui::FrameOf(&form)) << ", framed at " << Describe(serverFrame().value_or(QRect()));
    if (HasFailure()) return;
    form.HideStatus();
    // Let go of by the window manager before it is shown again.
    ASSERT_TRUE(test::WaitFor([&] { return !serverFrame().has_value(); })) << "never let go of";
  }
#else
  GTEST_SKIP() << "built without the X client library";
#endif
}

// The message over the field in use where the window manager hands the
// keyboard back to the covered window and refuses it (a window that does
// not take it), and the window system's own answer given by hand: offscreen
// only, where the test stands for the window manager and the window system.
QWidget* g_windowSystemFocus = nullptr;
ui::FocusAnswer WindowSystemFocus() { return {true, g_windowSystemFocus}; }

// The message's asks for the keyboard in one showing: the first and three
// more.
constexpr int kMostAsks = 4;

// Counts the message's asks while its window refuses the keyboard: Qt notes
// each request to activate a window that does not take the keyboard, and
// passes every message on.
class RefusedAsks {
 public:
  RefusedAsks() {
    count_ = 0;
    previous_ = qInstallMessageHandler(&Note);
  }
  ~RefusedAsks() { qInstallMessageHandler(previous_.load()); }
  RefusedAsks(const RefusedAsks&) = delete;
  RefusedAsks& operator=(const RefusedAsks&) = delete;
  int Count() const { return count_; }

 private:
  static void Note(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("requestActivate()")) && text.contains(QLatin1String("\"Form7Window\"")))
      ++count_;
    if (const QtMessageHandler previous = previous_.load()) previous(type, context, text);
  }
  static inline std::atomic<int> count_{0};
  static inline std::atomic<QtMessageHandler> previous_{nullptr};
};

class MessageKeyboard : public MessageInSight {
 protected:
  MessageKeyboard() {
    form.setWindowFlag(Qt::WindowDoesNotAcceptFocus, true);
    other.window.show();
    covered.ShowWithTheKeyboard();
  }
  ~MessageKeyboard() override {
    ui::SetWindowSystemFocusSource(nullptr);
    g_windowSystemFocus = nullptr;
    form.HideStatus();
    other.window.close();
    covered.window.close();
  }
  // The window manager gives the message the keyboard from now on.
  void Honour() { form.windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, false); }
  void ShowOverTheField() {
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&covered.window); }));
    covered.second->setText("150");
    covered.second->deselect();
    form.ShowError("Value of parameter written too high", "Error");
    // The platform gives the message the keyboard as it shows it, and the
    // window manager hands it back to the covered window: the message asks
    // again, and is refused.
    ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&form); }));
    QApplication::setActiveWindow(&covered.window);
    ASSERT_TRUE(test::WaitFor([&] { return ui::AwaitsKeyboard(&form); })) << "the message did not ask again";
    ASSERT_TRUE(HoldsTheKeyboard(&covered.window));
  }

  TypingWindow<QWidget> covered{"CoveredWindow", true};
  TypingWindow<QDialog> other{"OtherWindow"};
};

// The keyboard handed back to the covered window, and the message's request
// then refused: the message asks again, and takes the keyboard once the
// window manager gives it.
TEST_F(MessageKeyboard, RefusedOnceItAsksAgain) {
  ShowOverTheField();
  if (HasFatalFailure()) return;
  Honour();
  ASSERT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&form); })) << "the message never asked again";
  PressKey(Qt::Key_Return);
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(test::WaitFor([&] { return HoldsTheKeyboard(&covered.window); }));
  EXPECT_EQ(covered.second->selectedText(), "150");
}

// Refused every time, the message asks no more than its few times in the
// showing and leaves the keyboard in the field, where the technician types
// on.
TEST_F(MessageKeyboard, RefusedEveryTimeItStopsAskingAndLeavesTheKeyboard) {
  const RefusedAsks asks;
  ShowOverTheField();
  if (HasFatalFailure()) return;
  ASSERT_GE(asks.Count(), 2) << "the test does not see the message's asks";
  // Each refused ask ends at the request's bound; the deadline only ends a
  // test whose message neither stops nor asks once too often.
  EXPECT_TRUE(test::WaitFor([&] { return asks.Count() > kMostAsks || !ui::AwaitsKeyboard(&form); },
                            std::chrono::seconds(30)))
      << "the message never stopped asking";
  EXPECT_LE(asks.Count(), kMostAsks) << "the message asks on";
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(HoldsTheKeyboard(&covered.window));
  covered.second->clear();
  Type("7");
  EXPECT_EQ(covered.second->text(), "7");
}

// The technician's own click or key in the covered window, while the
// message's ask waits, ends its asks: the ask ends at once, and the message
// asks no more in this showing, even when the keyboard comes back to the
// covered window from another program and the window manager would now give
// the message the keyboard.
class MessageKeyboardTechnician : public MessageKeyboard, public ::testing::WithParamInterface<bool> {
 protected:
  ~MessageKeyboardTechnician() override { ProgramState(Qt::ApplicationActive); }
  // What Qt reports as the keyboard goes to another program and back.
  static void ProgramState(Qt::ApplicationState state) {
    QApplicationStateChangeEvent change(state);
    QCoreApplication::sendEvent(qApp, &change);
  }
};

TEST_P(MessageKeyboardTechnician, TheTechniciansClickOrKeyEndsTheAsks) {
  ShowOverTheField();
  if (HasFatalFailure()) return;
  if (GetParam())
    test::ClickOn(covered.second);
  else
    Type("7");
  EXPECT_FALSE(ui::AwaitsKeyboard(&form)) << "the ask outlived the technician's turn";
  Honour();
  ProgramState(Qt::ApplicationInactive);
  QApplication::setActiveWindow(nullptr);
  ProgramState(Qt::ApplicationActive);
  QApplication::setActiveWindow(&covered.window);
  // The message judges where the keyboard went in a call of its own, queued
  // before this one.
  bool judged = false;
  const QObject marker;
  QTimer::singleShot(0, &marker, [&] { judged = true; });
  ASSERT_TRUE(test::WaitFor([&] { return judged; }));
  EXPECT_FALSE(ui::AwaitsKeyboard(&form)) << "the message asked again";
  EXPECT_TRUE(HoldsTheKeyboard(&covered.window));
  covered.second->clear();
  Type("8");
  EXPECT_EQ(covered.second->text().toStdString(), "8");
}

INSTANTIATE_TEST_SUITE_P(ByClickOrKey, MessageKeyboardTechnician, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Click" : "Key"; });

// While its request waits, the keyboard goes to another window of ours, as
// Qt reports it or only as the window system does: the technician turned
// there. The message forgets the field, and dismissed it leaves the keyboard
// there.
class MessageKeyboardElsewhere : public MessageKeyboard, public ::testing::WithParamInterface<bool> {};

TEST_P(MessageKeyboardElsewhere, TheKeyboardInAnotherWindowOfOursItForgetsTheField) {
  ShowOverTheField();
  if (HasFatalFailure()) return;
  g_windowSystemFocus = &other.window;
  ui::SetWindowSystemFocusSource(&WindowSystemFocus);
  QApplication::setActiveWindow(GetParam() ? &other.window : nullptr);
  ASSERT_TRUE(test::WaitFor([&] { return !ui::AwaitsKeyboard(&form); })) << "the request never ended";
  EXPECT_TRUE(HoldsTheKeyboard(&other.window));
  form.HideStatus();
  EXPECT_FALSE(ui::AwaitsKeyboard(&covered.window)) << "the keyboard was taken back to the field";
  EXPECT_TRUE(HoldsTheKeyboard(&other.window));
}

INSTANTIATE_TEST_SUITE_P(AsQtOrTheWindowSystemSays, MessageKeyboardElsewhere, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "QtReportsIt" : "OnlyTheWindowSystem";
                         });

}  // namespace
