// The main window's strip on a 1024 x 768 screen, with "Multi Window" on:
// each function window its commands open keeps its title bar, menus and tabs
// clear of the strip that stays on top of it, and of the zone under the
// strip where a resting pointer brings the whole main window back; when the
// last of them closes, the main window is whole again.

#include <gtest/gtest.h>

#include <QAction>
#include <QEvent>
#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QLineEdit>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QScopeGuard>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "canopen/canopen_panel.h"
#include "core/windows/form7.h"
#include "core/windows/main_housekeeping.h"
#include "diagnostics/bus_tools/monitor_canbus.h"
#include "platform/ui/keyboard_record.h"
#include "platform/ui/screen_fit.h"
#include "platform/ui/ui_handoff.h"
#include "platform/ui/withdrawal.h"
#include "tests/core/windows/command_window_fixture.h"
#include "tests/support/window_test.h"

namespace {

using commands_test::CommandWindows;

const QRect kScreenArea(0, 0, 1024, 768);

// Counts the events of one type a widget receives, while it lives.
class EventCounter : public QObject {
 public:
  EventCounter(QWidget* watched, QEvent::Type type, int* count) : watched_(watched), type_(type), count_(count) {
    watched->installEventFilter(this);
  }
  ~EventCounter() override {
    if (watched_) watched_->removeEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) ++*count_;
    return false;
  }

 private:
  QPointer<QWidget> watched_;
  QEvent::Type type_;
  int* count_;
};

// Where the housekeeping finds the pointer.
QPoint g_restingPointer;
QPoint RestingPointer() { return g_restingPointer; }

class StripAt1024x768 : public CommandWindows {
 protected:
  void SetUp() override {
    // The program's screen, with its windows fitted to it as they are shown.
    ui::SetScreenArea(kScreenArea);
    ui::SetFitWindowsToScreen(true);
    CommandWindows::SetUp();
    Own(MonitorCanbus);
    Own(FCanOpen);
    // Buttons that the access level shows.
    for (const char* name : {"MotorAcq", "SensAcq", "FluxMap", "RMenu", "CanControl"}) {
      QWidget* button = test::Find(form.get(), name);
      button->setVisible(true);
      button->setEnabled(true);
    }
    form->MultiWindows->setChecked(true);
    // Off the windows, at the screen's far corner, until a case puts it.
    g_restingPointer = kScreenArea.bottomRight();
    SetCursorPositionSource(&RestingPointer);
  }

  void TearDown() override {
    SetCursorPositionSource(nullptr);
    CommandWindows::TearDown();
    ui::SetFitWindowsToScreen(false);
    ui::SetScreenArea({});
  }

  // Opens a window by its command on the main window, with the engine idle,
  // or brings it on top where it is open already.
  void Open(const char* command, QWidget* window) {
    const bool beside = MainReduced != 0;
    Connected();
    PendingRequests.store(0);
    test::Click(form.get(), command);
    // Beside the strip the program asks for the keyboard for it, through its
    // own record of where the keyboard is (a window manager answers a moment
    // after): a window activated around the record would count as the
    // technician's choice when the answer comes late.
    if (beside)
      EXPECT_TRUE(ui::AwaitsKeyboard(window) || test::HoldsTheKeyboard(window))
          << command << ": the keyboard was not asked for through the record";
    test::Pump();
    ASSERT_TRUE(window->isVisible()) << command;
    // The strip shown again beside it leaves it the keyboard (a window
    // manager gives it a moment after).
    EXPECT_TRUE(test::WaitFor([window] { return QApplication::activeWindow() == window; }))
        << command << ": the keyboard is in " << Named(QApplication::activeWindow());
  }

  static std::string Named(const QWidget* w) { return w ? w->objectName().toStdString() : "(nothing)"; }

  // The window's frame with the decorations its native window has: Qt's
  // frame of a widget can stay without those the window manager gave it.
  static QRect FrameOnScreen(const QWidget* w) {
    const QWindow* handle = w->windowHandle();
    return handle != nullptr ? w->geometry().marginsAdded(handle->frameMargins()) : w->frameGeometry();
  }

  // Rests the pointer at `at` for the housekeeping's ticks until the main
  // window is `reduced`.
  bool RestPointerUntil(QPoint at, int reduced) {
    g_restingPointer = at;
    for (int tick = 0; tick < 10 && MainReduced != reduced; ++tick) EngineTimer100ms();
    return MainReduced == reduced;
  }

  // The strip at the top of the screen; `window`, frame and title bar
  // included, inside the screen and clear of it, and a pointer resting on
  // the window's top edge leaves the main window reduced.
  void ExpectClearOfTheStrip(QWidget* window) {
    ASSERT_EQ(MainReduced, 1);
    // A window manager frames and places the windows a moment after, and
    // may first put a window where it was asked to before the strip came:
    // the program moves it below the band once it rests there.
    EXPECT_TRUE(test::WaitFor([&] {
      const QRect strip = form->frameGeometry();
      const QRect frame = FrameOnScreen(window);
      return strip.top() == 0 && strip.height() == 85 && !frame.intersects(ui::ReservedBand(window)) &&
             kScreenArea.contains(frame) && frame != window->geometry() && ui::MovesPending() == 0;
    })) << "not framed and at rest clear of the strip and inside the screen in time: framed at "
        << Describe(FrameOnScreen(window)) << (FrameOnScreen(window) == window->geometry() ? " (no frame)" : "")
        << ", strip " << Describe(form->frameGeometry()) << ", " << ui::MovesPending() << " moves pending";
    const QRect strip = form->frameGeometry();
    EXPECT_EQ(strip.top(), 0);
    EXPECT_EQ(strip.height(), 85);
    const QRect frame = FrameOnScreen(window);
    EXPECT_TRUE(kScreenArea.contains(frame)) << Describe(frame);
    EXPECT_FALSE(frame.intersects(strip)) << Describe(frame) << " under the strip " << Describe(strip);
    for (const QPoint at : {frame.topLeft(), QPoint(frame.center().x(), frame.top()), frame.topRight()}) {
      g_restingPointer = at;
      for (int tick = 0; tick < 4; ++tick) EngineTimer100ms();
      EXPECT_EQ(MainReduced, 1) << "the pointer on the title bar at " << at.x() << "," << at.y()
                                << " brought the main window back";
    }
    g_restingPointer = kScreenArea.bottomRight();
    EngineTimer100ms();
  }

  // The whole main window: its status, Start, Stop and Exit, framed, not on top.
  void ExpectWhole() {
    EXPECT_EQ(MainReduced, 0);
    // No window of ours holds the keyboard: the main window takes it.
    EXPECT_TRUE(test::WaitFor([this] { return QApplication::activeWindow() == form.get(); }))
        << "the keyboard is in " << Named(QApplication::activeWindow());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->height(), 559);
    for (QWidget* part : std::initializer_list<QWidget*>{form->Panel2, form->Panel3, form->StartButton,
                                                         form->StopButton, form->ExitButton})
      EXPECT_TRUE(part->isVisibleTo(form.get())) << part->objectName().toStdString();
    EXPECT_FALSE(form->PanelSlip->isVisibleTo(form.get()));
    EXPECT_FALSE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(form->windowFlags() & Qt::FramelessWindowHint);
  }

  static std::string Describe(const QRect& r) {
    return std::to_string(r.left()) + "," + std::to_string(r.top()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
  }

  // Every window the strip reduces for, by the command that opens it.
  std::vector<std::pair<const char*, QWidget*>> FunctionWindows() const {
    return {{"Parameter", ParamForm}, {"PcTest", TestForm},         {"AlLog", AlarmForm},
            {"ProgVacc", PVaccForm},  {"MotorData", MDataForm},     {"MonitorCanbus1", MonitorCanbus},
            {"RamFun", RamForm},      {"EepFun", E2pForm},          {"MotorAcq", FMotorAcq},
            {"SensAcq", FSensAcq},    {"FluxMap", FTorqueMap},      {"RMenu", FrmRMenu},
            {"CanControl", FCanOpen}};
  }
};

// Each window alone: it opens, the main window shrinks to the strip (the
// window is placed again below it), and its closing makes the main window
// whole. Twice, as the second opening finds the window where it was left.
TEST_F(StripAt1024x768, EachFunctionWindowOpensBelowTheStripAndItsClosingMakesTheMainWindowWhole) {
  for (int round = 1; round <= 2; ++round)
    for (const auto& [command, window] : FunctionWindows()) {
      SCOPED_TRACE(std::string(command) + " round " + std::to_string(round));
      Open(command, window);
      ExpectClearOfTheStrip(window);
      window->close();
      test::Pump();
      ExpectWhole();
      // One window's fault is enough: the others would each wait it out.
      if (HasFailure()) return;
    }
}

// All of them at once: those opened while the strip is up open below it too;
// the main window stays a strip until the last one closes.
TEST_F(StripAt1024x768, WindowsOpenedBesideTheStripOpenBelowItAndTheLastToCloseMakesTheMainWindowWhole) {
  const auto windows = FunctionWindows();
  for (const auto& [command, window] : windows) {
    SCOPED_TRACE(command);
    Open(command, window);
    ExpectClearOfTheStrip(window);
    if (HasFailure()) return;
  }
  // Closed in turn; a window may take another along (the parameter window
  // the accelerator window).
  for (const auto& [command, window] : windows) {
    if (!window->isVisible()) continue;
    SCOPED_TRACE(command);
    EXPECT_EQ(MainReduced, 1);
    window->close();
    test::Pump();
  }
  ExpectWhole();
}

// A window already open, chosen again from the strip's menus or toolbar
// where others lie over it (the tester behind the parameter window), comes
// on top with the keyboard as it did when it opened.
TEST_F(StripAt1024x768, AWindowAlreadyOpenChosenAgainComesOnTopWithTheKeyboard) {
  const auto windows = FunctionWindows();
  for (const auto& [command, window] : windows) {
    SCOPED_TRACE(command);
    Open(command, window);
    if (HasFailure()) return;
  }
  // From the first opened on: each lies behind those opened or chosen after it.
  for (const auto& [command, window] : windows) {
    SCOPED_TRACE(std::string(command) + " chosen again");
    ASSERT_TRUE(window->isVisible());
    ASSERT_FALSE(test::HoldsTheKeyboard(window));
    Open(command, window);
    if (HasFailure()) return;
  }
}

// Two function windows open, the technician turns back to the first, then
// rests the pointer on the strip (the whole main window comes back) and
// moves it away (the strip comes back): the keyboard stays in the window in
// use, not the newest one. Also when the technician had turned to the whole
// main window meanwhile: the strip gives the keyboard to the window in use.
TEST_F(StripAt1024x768, TheStripComingBackLeavesTheKeyboardInTheWindowInUse) {
  Open("Parameter", ParamForm);
  Open("PcTest", TestForm);
  int newestActivations = 0;
  EventCounter counted(TestForm, QEvent::WindowActivate, &newestActivations);
  ParamForm->activateWindow();
  ASSERT_TRUE(test::WaitFor([] { return QApplication::activeWindow() == ParamForm; }));
  newestActivations = 0;
  const QPoint onTheStrip = form->HoverZone().center();
  for (const bool turnedToTheMainWindow : {false, true, false}) {
    SCOPED_TRACE(turnedToTheMainWindow ? "turned to the whole main window" : "stayed in the parameter window");
    ASSERT_TRUE(RestPointerUntil(onTheStrip, 0));
    if (turnedToTheMainWindow) {
      form->activateWindow();
      // (The offscreen platform reports its window active, not its widget.)
      ASSERT_TRUE(test::WaitFor([this] { return form->windowHandle()->isActive(); }));
    }
    ASSERT_TRUE(RestPointerUntil(kScreenArea.bottomRight(), 1));
    EXPECT_TRUE(test::WaitFor([] { return QApplication::activeWindow() == ParamForm; }))
        << "the keyboard is in " << Named(QApplication::activeWindow());
    ExpectClearOfTheStrip(ParamForm);
    // Still there (or back there, while the window manager hands it on).
    EXPECT_TRUE(test::WaitFor([] { return QApplication::activeWindow() == ParamForm; }))
        << "the keyboard is in " << Named(QApplication::activeWindow());
    if (HasFailure()) return;
  }
  // An activation asked of the newest arrives a moment after on a window
  // manager: by the last round it would have.
  EXPECT_EQ(newestActivations, 0);
  EXPECT_EQ(QApplication::activeWindow(), ParamForm) << Named(QApplication::activeWindow());
}

// Qt makes the main window's native window anew each time it becomes its
// strip and whole again: the window system is still asked about the window
// the main window has now, which is on the screen.
TEST_F(StripAt1024x768, TheWindowSystemIsAskedAboutTheMainWindowMadeAnew) {
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Open("Parameter", ParamForm);
    ASSERT_EQ(MainReduced, 1);
    EXPECT_TRUE(test::WaitFor([this] { return ui::IsOnScreen(form.get()); })) << "the strip not found on the screen";
    ParamForm->close();
    test::Pump();
    ASSERT_EQ(MainReduced, 0);
    EXPECT_TRUE(test::WaitFor([this] { return ui::IsOnScreen(form.get()); }))
        << "the whole main window not found on the screen";
    if (HasFailure()) return;
  }
}

// The pointer's buttons as the display server would tell them, and how
// often they were asked.
Qt::MouseButtons g_buttons = Qt::NoButton;
int g_buttonAsks = 0;
Qt::MouseButtons Buttons() {
  ++g_buttonAsks;
  return g_buttons;
}

// Notes each place a window is reported at, as it moves.
class PlacesSeen : public QObject {
 public:
  explicit PlacesSeen(QWidget* window) : window_(window) { window->installEventFilter(this); }
  ~PlacesSeen() override {
    if (window_) window_->removeEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Move && (places.empty() || places.back() != window_->pos()))
      places.push_back(window_->pos());
    return false;
  }
  std::vector<QPoint> places;

 private:
  QPointer<QWidget> window_;
};

// A function window dragged up by its title bar until the strip covers it
// goes back below the strip once the drag ends, where the user put it side
// to side: its title bar, menus and tabs are in reach again without the
// window manager's tricks. Not while the button is held, however long the
// drag pauses; once when it is released; and again for each drag that ends
// there, wherever it began; not when the window manager moves it back.
TEST_F(StripAt1024x768, AWindowMovedUnderTheStripGoesBackBelowIt) {
  ui::SetPointerButtonsSource(&Buttons);
  g_buttons = Qt::NoButton;
  struct Restore {
    ~Restore() { ui::SetPointerButtonsSource(nullptr); }
  } restore;
  for (const auto& opened :
       {std::pair<const char*, QWidget*>{"Parameter", ParamForm}, {"MonitorCanbus1", MonitorCanbus}}) {
    const char* command = opened.first;
    QWidget* window = opened.second;
    SCOPED_TRACE(command);
    Open(command, window);
    ExpectClearOfTheStrip(window);
    const auto underTheStrip = [&] { return window->frameGeometry().intersects(form->frameGeometry()); };
    // Dragged up and aside, and held with its title bar under the strip;
    // aside to where the screen has room, off the centre it was shown at.
    // (One step: a window manager reports each move twice, and the second
    // report of an earlier step could come after a later one.)
    const QPoint from = window->pos();
    const QRect frame = window->frameGeometry();
    const int aside = kScreenArea.right() - frame.right() >= 40 ? 40 : -std::min(40, frame.left() - kScreenArea.left());
    ASSERT_NE(aside, 0);
    const QPoint held(from.x() + aside, 5);
    g_buttons = Qt::LeftButton;
    PlacesSeen dragged(window);
    window->move(held);
    // A window manager reports it a moment after.
    ASSERT_TRUE(test::WaitFor([&] { return !dragged.places.empty() && dragged.places.back() == held; }));
    ASSERT_TRUE(underTheStrip());
    // The drag pauses under the strip: the end of the move is looked for
    // again and again, and the window stays where the drag holds it.
    const int asked = g_buttonAsks;
    EXPECT_TRUE(test::WaitFor([&] { return g_buttonAsks >= asked + 3 || !underTheStrip(); }))
        << "the end of the drag not looked for";
    EXPECT_TRUE(underTheStrip()) << "placed while the button was held";
    EXPECT_EQ(ui::MovesPending(), 1);

    // Let go: placed below the strip, where it was put side to side, once.
    PlacesSeen seen(window);
    const int side = window->x();
    g_buttons = Qt::NoButton;
    EXPECT_TRUE(test::WaitFor([&] { return !underTheStrip() && ui::MovesPending() == 0; })) << "left under the strip";
    EXPECT_EQ(window->x(), side);
    EXPECT_EQ(seen.places.size(), 1u) << "placed more than once";

    // Dragged up again to where the last drag ended, where the placement
    // began: placed again, once.
    g_buttons = Qt::LeftButton;
    window->move(held);
    ASSERT_TRUE(test::WaitFor([&] { return window->pos() == held && ui::MovesPending() == 1; }));
    const int dragging = g_buttonAsks;
    ASSERT_TRUE(test::WaitFor([&] { return g_buttonAsks > dragging; }));
    PlacesSeen again(window);
    g_buttons = Qt::NoButton;
    EXPECT_TRUE(test::WaitFor([&] { return !underTheStrip() && ui::MovesPending() == 0; })) << "left under the strip";
    EXPECT_EQ(window->x(), side);
    EXPECT_EQ(again.places.size(), 1u) << "placed more than once";
    // The next drag moves it there again, reported only at its end (as
    // openbox does): its button, held while it lasts, is seen as the
    // program watches its last placement (once that watch has ended, any
    // move is the technician's). Placed.
    const int looked = g_buttonAsks;
    g_buttons = Qt::LeftButton;
    ASSERT_TRUE(test::WaitFor([&] { return g_buttonAsks > looked; })) << "the held button never looked at";
    g_buttons = Qt::NoButton;
    window->move(held);
    EXPECT_TRUE(test::WaitFor([&] { return !underTheStrip() && ui::MovesPending() == 0; })) << "left under the strip";
    ExpectClearOfTheStrip(window);
    // A window manager that moves it back 20 px up under the strip, with no
    // drag: left there, not placed again.
    const QPoint back = window->pos() - QPoint(0, 20);
    PlacesSeen afterBack(window);
    window->move(back);
    EXPECT_TRUE(test::WaitFor([&] { return window->pos() == back && ui::MovesPending() == 0; })) << "placed again";
    EXPECT_EQ(afterBack.places, std::vector<QPoint>{back});

    window->close();
    test::Pump();
    ExpectWhole();
  }
}

// A message raised while the strip is up is placed beside the control in
// use where the strip leaves room: not above it under the strip, where the
// screen fitter would move it down again over the control. A tall field in
// the middle of a window below the strip: centred, the message covers it,
// there is no room left or right of it, and the nearest place, above it,
// reaches into the strip's band; below it there is room. The keyboard stays in
// the field, and what is typed reaches it.
TEST_F(StripAt1024x768, AMessageBesideTheControlInUseStaysClearOfTheStrip) {
  TForm7 message;
  Form7 = &message;
  InstallMessageWindowSink();
  Open("Parameter", ParamForm);
  ExpectClearOfTheStrip(ParamForm);
  QDialog window;
  window.setObjectName("CommentDialog");
  auto* field = new QLineEdit(&window);
  field->setGeometry(10, 10, 420, 100);
  window.setGeometry(300, 330, 440, 120);
  const auto closeAll = qScopeGuard([&] {
    message.HideStatus();
    ui::SetMessageWindowSink(nullptr);
    window.close();
    ParamForm->close();
    test::Pump();
  });
  window.show();
  window.activateWindow();
  field->setFocus();
  ASSERT_TRUE(test::WaitFor([&] { return test::HoldsTheKeyboard(&window); }));
  const QRect used(field->mapToGlobal(QPoint(0, 0)), field->size());
  ASSERT_FALSE(used.intersects(form->frameGeometry())) << Describe(used);
  // The place above the field reaches into the band.
  const QRect band = ui::ReservedBand(&message);
  const int height = message.height() + ui::FrameMarginsEstimate(&message).top() +
                     ui::FrameMarginsEstimate(&message).bottom();
  ASSERT_LE(used.top() - 8 - height, band.bottom()) << Describe(band);

  for (const char* text : {"Value of parameter written too high", "Parameter not written"}) {
    SCOPED_TRACE(text);
    message.ShowError(text, "Error");
    ASSERT_TRUE(message.isVisible());
    // Where the window manager has it, once it has answered the move.
    EXPECT_TRUE(test::WaitFor([&] {
      const QRect shown = message.frameGeometry();
      return !shown.intersects(used) && !shown.intersects(form->frameGeometry()) && shown.top() > used.bottom();
    })) << "the message not placed below the field in time";
    const QRect frame = message.frameGeometry();
    EXPECT_FALSE(frame.intersects(used)) << "the message " << Describe(frame) << " covers the field " << Describe(used);
    EXPECT_FALSE(frame.intersects(form->frameGeometry())) << Describe(frame) << " under the strip";
    EXPECT_GT(frame.top(), used.bottom()) << "not placed below the field " << Describe(frame);
    EXPECT_TRUE(test::HoldsTheKeyboard(&window)) << "the message took the keyboard";
    field->clear();
    test::TypeInto(&window, "12");
    EXPECT_EQ(field->text(), "12");
    message.HideStatus();
    test::Pump();
  }
}

}  // namespace
